/*
 * Small UTF-8 and ASCII text helpers built on one decoder. DecodeRune reads a single code point
 * and reports malformed input as kInvalidRune with size 1. Trimming, splitting, validation,
 * quoting and control escaping each walk the text rune by rune through it. A real U+FFFD decodes
 * to the same value as an error but with size 3, so callers that must tell them apart check the
 * size too. Quote consults a C.UTF-8 locale, made on first need, only for non-ASCII code points
 * that the fixed tests leave open. PercentEncode and the ASCII case helpers work byte by byte.
 */
#include "internal/util/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>

namespace vorn::util {

Rune DecodeRune(std::string_view text) {
  if (text.empty()) return {kInvalidRune, 0};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // ASCII is one byte and needs no further checks.
  if (lead < 0x80) return {lead, 1};
  size_t size = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only
  // values past U+10FFFF, so they and stray continuation bytes 0x80-0xBF fall to the invalid
  // branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return {kInvalidRune, 1};
  }
  // A truncated sequence reports size 1, so callers step over just the lead byte and resynchronise
  // on the next one.
  if (text.size() < size) return {kInvalidRune, 1};
  for (size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kInvalidRune, 1};
    // Each continuation byte adds six bits; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // min rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800; UTF-16 surrogates are not
  // valid code points in UTF-8.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kInvalidRune, 1};
  return {value, size};
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The last rune of `text` and its size, for trimming from the right.
Rune LastRune(std::string_view text) {
  // A sequence is at most four bytes, so only the last one to four bytes are tried, shortest
  // first, and a suffix counts only if it decodes whole: for x followed by C3 A9, the one-byte
  // suffix A9 fails and the two-byte one gives U+00E9.
  const size_t maxBack = text.size() < 4 ? text.size() : 4;
  for (size_t back = 1; back <= maxBack; ++back) {
    Rune r = DecodeRune(text.substr(text.size() - back));
    if (r.size == back && r.value != kInvalidRune) return r;
  }
  return {kInvalidRune, 1};
}

bool IsFormatChar(char32_t c) {
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x8E2 ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
         (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// Letters, marks, numbers, punctuation and symbols; of the spaces only the ASCII blank.
bool IsPrintable(char32_t c) {
  // ASCII is printable from space to tilde; C0 controls and DEL are not.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // 0x80-0x9F are C1 controls, and spaces other than the ASCII blank and format characters show
  // nothing, so Quote escapes them.
  if (c < 0xA0 || IsUnicodeSpace(c) || IsFormatChar(c)) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;  // private use
  // glibc's UTF-8 character classes know which code points are assigned graphic characters. The locale object is
  // made on first need only: most quoted values are plain ASCII.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // If the locale cannot be made, every code point that reaches here counts as non-printable and
  // is escaped.
  return utf8 != static_cast<locale_t>(0) && iswprint_l(static_cast<wint_t>(c), utf8);
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  // Sixteen bytes hold the longest output, a backslash, U and eight hex digits plus the
  // terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ, so a mere prefix never
  // matches.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

std::string ToLowerASCII(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerASCII(c);
  return lower;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // An invalid byte stops trimming from this side, so it is never removed.
    if (r.value == kInvalidRune || !IsUnicodeSpace(r.value)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    // Steps back by whole runes, so a three-byte U+3000 goes in one step.
    Rune r = LastRune(text);
    if (r.value == kInvalidRune || !IsUnicodeSpace(r.value)) break;
    text.remove_suffix(r.size);
  }
  return text;
}

bool IsValidUTF8(std::string_view text) {
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    // Only size 1 marks an error: a genuine U+FFFD also decodes to kInvalidRune, but with size 3.
    if (r.value == kInvalidRune && r.size == 1) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

namespace {

// Characters YAML lets stand raw in a double-quoted scalar, less those QuoteYAML escapes all the same.
bool IsYAMLPrintable(char32_t c) {
  // YAML allows these raw, but they are left out here so that QuoteYAML escapes them.
  if (c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string QuoteYAML(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.value == '"' || r.value == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(r.value);
    } else if (r.value == '\t' || r.value == '\n' || r.value == '\r') {
      quoted += r.value == '\t' ? "\\t" : r.value == '\n' ? "\\n" : "\\r";
    } else if (IsYAMLPrintable(r.value)) {
      // Copies the rune's original bytes rather than encoding it again.
      quoted += text.substr(0, r.size);
    } else {
      AppendHex(quoted, r.value <= 0xFF ? "\\x%02x" : r.value <= 0xFFFF ? "\\u%04x" : "\\U%08x", r.value);
    }
    text.remove_prefix(r.size);
  }
  return quoted + "\"";
}

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  // npos means no field is open; otherwise start is the byte offset where the current field began.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text.substr(i));
    // Invalid bytes are not space, so they become part of a field.
    const bool space = r.value != kInvalidRune && IsUnicodeSpace(r.value);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  // Closes a field that runs to the end of the text, e.g. "abc \t x" gives abc and x.
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // Only a size-1 result is a decoding error, and each bad byte gets its own escape: FF C3 gives
    // \xff\xc3.
    if (r.value == kInvalidRune && r.size == 1) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (IsPrintable(r.value)) {
      out.append(text.substr(0, r.size));
    } else {
      switch (r.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.value < 0x20 || r.value == 0x7F) {
            AppendHex(out, "\\x%02x", r.value);
          } else if (r.value < 0x10000) {
            AppendHex(out, "\\u%04x", r.value);
          } else {
            AppendHex(out, "\\U%08x", r.value);
          }
      }
    }
    text.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  // Tab and line feed pass through so that text keeps its layout; CR is escaped, as the tests show
  // with \x0d.
  const auto isControl = [](unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; };
  const auto isC1 = [](char32_t c) { return c >= 0x80 && c <= 0x9F; };
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const Rune r = DecodeRune(text);
    // The first byte is tested raw: a C0 or DEL byte, or a lone byte 0x80-0x9F that did not
    // decode, becomes \xNN.
    if (isControl(byte) || (r.size == 1 && isC1(byte))) {
      AppendHex(out, "\\x%02x", byte);
    } else if (isC1(r.value)) {
      AppendHex(out, "\\u%04x", r.value);
    } else {
      // Everything else is copied as is, including invalid bytes such as FF.
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

bool IsURLUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string PercentEncode(std::string_view value, bool (*keepAsIs)(unsigned char), PercentStyle style) {
  const char* hex = style.lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (keepAsIs(c)) {
      out += ch;
    } else if (style.blankAsPlus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble, then low nibble: '/' (0x2F) gives %2F.
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace vorn::util
