/*
 * Turns named secret values into the texts the masker searches for. Each value of at least
 * kShortestMasked bytes yields its raw form, two JSON-escaped forms, three percent-encoded forms
 * and six base64 fragments (two alphabets times three alignments). A value that spans several
 * lines also yields each of its lines. Forms that come out shorter are dropped afterwards, and
 * both lists are sorted and deduplicated.
 */
#include "internal/mask/patterns.h"

#include <algorithm>
#include <string_view>

#include "internal/util/text.h"

namespace vorn::mask {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string JsonEscaped(std::string_view value, bool escapeHtml) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The base64 digits of `value` after `offset` other bytes, leaving out every digit that also depends on the bytes
// before or after it.
std::string Base64Inner(std::string_view value, std::size_t offset, const char* alphabet) {
  const std::size_t bits = (offset + value.size()) * 8;
  // Digit d covers bits 6d to 6d+5, so it belongs to the value alone once 6d ≥ 8·offset. With
  // offset 1 and a three-byte value (32 bits), digits 2, 3 and 4 come out: digit 1 mixes in the
  // byte before, and digit 5 would need bits after.
  const std::size_t firstDigit = (offset * 8 + 5) / 6;  // the first digit made of the value's bits alone
  const std::size_t endDigit = bits / 6;
  std::string out;
  std::uint32_t buffer = 0;
  std::size_t buffered = 0;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < offset + value.size(); ++i) {
    // Sixteen bits suffice, because fewer than six bits remain before each new byte is added.
    buffer = (buffer << 8 | (i < offset ? 0u : static_cast<unsigned char>(value[i - offset]))) & 0xffff;
    buffered += 8;
    while (buffered >= 6) {
      buffered -= 6;
      if (digit >= firstDigit && digit < endDigit) out += alphabet[(buffer >> buffered) & 63];
      ++digit;
    }
  }
  return out;
}

void AddEncodings(std::string_view value, std::vector<std::string>& patterns) {
  patterns.emplace_back(value);
  for (const bool html : {false, true}) patterns.push_back(JsonEscaped(value, html));
  for (const util::PercentStyle style : {util::PercentStyle{}, {.lowerHex = true}, {.blankAsPlus = true}}) {
    patterns.push_back(util::PercentEncode(value, util::IsURLUnreserved, style));
  }
  static constexpr const char* kAlphabets[] = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
  };
  for (const char* alphabet : kAlphabets) {
    // Base64 works in groups of three bytes, so offsets 0, 1 and 2 cover every place a value can
    // start.
    for (std::size_t offset = 0; offset < 3; ++offset) patterns.push_back(Base64Inner(value, offset, alphabet));
  }
}

void AddLines(std::string_view value, std::vector<std::string>& patterns) {
  if (value.find('\n') == std::string_view::npos) return;
  std::size_t start = 0;
  // Using `<=` keeps the empty line after a trailing newline; short or empty lines are dropped
  // later by Patterns.
  while (start <= value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view line = value.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    patterns.emplace_back(line);
    start = end + 1;
  }
}

}  // namespace

PatternSet Patterns(const std::vector<std::pair<std::string, std::string>>& secrets) {
  PatternSet set;
  for (const auto& [name, value] : secrets) {
    if (value.empty()) continue;
    if (value.size() < kShortestMasked) {
      set.tooShort.push_back(name);
      continue;
    }
    AddEncodings(value, set.patterns);
    AddLines(value, set.patterns);
  }
  // This also removes short encodings or short lines of long values, such as the line "ab" of a
  // multi-line key.
  std::erase_if(set.patterns, [](const std::string& p) { return p.size() < kShortestMasked; });
  for (auto* list : {&set.patterns, &set.tooShort}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return set;
}

}  // namespace vorn::mask
