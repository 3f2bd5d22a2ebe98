/*
 * Converts text between UTF-8 bytes and code points, and folds CR LF and lone CR into LF.
 */
#include "internal/render/code_points.h"

#include "internal/util/text.h"

namespace vorn::render {

std::optional<std::u32string> DecodeUTF8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const util::Rune r = util::DecodeRune(text);
    // Only an invalid value decoded from a single byte means bad input; the same value decoded
    // from a longer sequence is kept as text.
    if (r.value == util::kInvalidRune && r.size == 1) return std::nullopt;
    out += r.value;
    text.remove_prefix(r.size);
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 11 bits: U+00E9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u32string UnifyLineEnds(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != U'\n') {
      out += U'\n';
    }
  }
  return out;
}

}  // namespace vorn::render
