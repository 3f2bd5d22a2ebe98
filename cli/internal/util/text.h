#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::util {

// `text` in double quotes, the way every message quotes a value, with these escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for other control bytes, DEL and invalid UTF-8, \uNNNN / \UNNNNNNNN for non-printable code points.
std::string Quote(std::string_view text);

// `text` with the characters a terminal would obey rather than show written out, so that text from outside cannot
// move the cursor, clear the screen or retitle the window: C0 controls other than tab and line feed, and DEL, as
// \xNN; C1 controls as \u00NN; stray bytes 0x80-0x9F (C1 to an 8-bit terminal) as \xNN. All else is kept.
std::string EscapeControls(std::string_view text);

// White space as Unicode defines it: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool IsUnicodeSpace(char32_t c);

// `text` without leading and trailing Unicode white space (UTF-8 aware; invalid bytes are never trimmed).
std::string_view TrimSpace(std::string_view text);

// Whether `a` and `b` are equal ignoring the case of ASCII letters (header names, JSON keys).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// `text` with its ASCII letters in lower case; every other byte stays.
std::string ToLowerASCII(std::string_view text);

// The unreserved characters of a URL: ASCII letters, digits and "-._~".
bool IsURLUnreserved(unsigned char c);

// How PercentEncode writes what it escapes.
struct PercentStyle {
  bool blankAsPlus = false;  // a space as "+", as forms encode it
  bool lowerHex = false;     // "%2f" rather than "%2F"
};

// `value` with every byte that `keepAsIs` refuses written as "%" and two hex digits.
std::string PercentEncode(std::string_view value, bool (*keepAsIs)(unsigned char), PercentStyle style = {});

// `text` as a YAML double-quoted scalar that every common reader reads back as exactly `text`, which must be valid
// UTF-8: \ and " escaped, tab, LF and CR as \t \n \r, and as \x, \u or \U escapes every other control, every
// character that a reader would fold as a line break (U+0085, U+2028, U+2029) and those that some readers trim or
// drop (U+00A0, U+FEFF).
std::string QuoteYAML(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool IsValidUTF8(std::string_view text);

// Fields of `text` split at runs of Unicode white space.
std::vector<std::string_view> SplitFields(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point and its length in bytes; an invalid
// or truncated sequence gives {kInvalidRune, 1}.
inline constexpr char32_t kInvalidRune = 0xFFFD;
struct Rune {
  char32_t value;
  size_t size;
};
Rune DecodeRune(std::string_view text);

}  // namespace vorn::util
