// python-dotenv 0.21's parser (dotenv/parser.py), regular expression by regular expression. It reads the file as
// UTF-8 text with universal newlines, so CR LF and a lone CR arrive as LF.
#include <string>

#include "internal/render/code_points.h"
#include "internal/render/foreign_dotenv.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

// Python's \s, which is also what str.isspace() and str.rstrip() take for white space: Unicode's white space and
// the information separators U+001C to U+001F.
bool IsSpace(char32_t c) { return util::IsUnicodeSpace(c) || (c >= 0x1C && c <= 0x1F); }

// [^\S\r\n]: white space that does not end the line.
bool IsInlineSpace(char32_t c) { return IsSpace(c) && c != U'\n' && c != U'\r'; }

// The escapes a quoted value decodes: \\ and \' in single quotes, also \" and the C letters in double quotes.
std::u32string DecodeEscapes(std::u32string_view text, char32_t quote) {
  const std::u32string_view letters = quote == U'\'' ? U"\\'" : U"\\'\"abfnrtv";
  const std::u32string_view decoded = quote == U'\'' ? U"\\'" : U"\\'\"\a\b\f\n\r\t\v";
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t letter = i + 1 < text.size() ? letters.find(text[i + 1]) : std::u32string_view::npos;
    if (text[i] == U'\\' && letter != std::u32string_view::npos) {
      out += decoded[letter];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::u32string text) : text_(std::move(text)) {}

  ForeignReading Run() && {
    while (pos_ < text_.size()) {
      SkipWhile(IsSpace);
      if (pos_ < text_.size() && !Statement()) SkipRestOfLine();  // dropped with a logged warning
    }
    return std::move(reading_);
  }

 private:
  static constexpr size_t npos = std::u32string::npos;

  char32_t Peek() const { return pos_ < text_.size() ? text_[pos_] : U'\0'; }
  bool AtLineEnd() const { return pos_ == text_.size() || text_[pos_] == U'\n'; }

  void SkipWhile(bool (*in)(char32_t)) {
    while (pos_ < text_.size() && in(text_[pos_])) ++pos_;
  }

  void SkipRestOfLine() {
    while (!AtLineEnd()) ++pos_;
    if (pos_ < text_.size()) ++pos_;
  }

  // One binding; false where python-dotenv raises its parse error, with the position where it stopped.
  bool Statement() {
    if (text_.compare(pos_, 6, U"export") == 0 && pos_ + 6 < text_.size() && IsInlineSpace(text_[pos_ + 6])) {
      pos_ += 6;
      SkipWhile(IsInlineSpace);
    }
    std::optional<std::u32string> key;  // none: the line is a comment
    if (Peek() != U'#' && !(key = Peek() == U'\'' ? QuotedKey() : UnquotedKey())) return false;
    SkipWhile(IsInlineSpace);
    std::optional<std::u32string> value;
    if (Peek() == U'=') {
      ++pos_;
      SkipWhile(IsInlineSpace);
      if (!(value = ReadValue())) return false;
    }
    SkipComment();
    SkipWhile(IsInlineSpace);
    if (!AtLineEnd()) return false;
    if (pos_ < text_.size()) ++pos_;
    if (key) reading_.vars[EncodeUTF8(*key)] = value ? std::optional(EncodeUTF8(*value)) : std::nullopt;
    return true;
  }

  std::optional<std::u32string> QuotedKey() {  // '([^']+)'
    const size_t close = text_.find(U'\'', pos_ + 1);
    if (close == npos || close == pos_ + 1) return std::nullopt;
    std::u32string key = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return key;
  }

  std::optional<std::u32string> UnquotedKey() {  // [^=\#\s]+
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != U'=' && text_[pos_] != U'#' && !IsSpace(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

  std::optional<std::u32string> ReadValue() {
    if (Peek() == U'\'' || Peek() == U'"') return QuotedValue(Peek());
    if (AtLineEnd()) return U"";
    return UnquotedValue();
  }

  // '((?:\\'|[^'])*)' and its double-quoted twin, matched on their own: the value closes at the first quote that
  // no backslash pairs with, lines further on if need be. With none up to the end of the text the expression backs
  // off to the last paired one.
  std::optional<std::u32string> QuotedValue(char32_t quote) {
    size_t close = npos;
    size_t last_paired = npos;
    for (size_t i = pos_ + 1; i < text_.size(); ++i) {
      if (text_[i] == U'\\' && i + 1 < text_.size() && text_[i + 1] == quote) {
        last_paired = ++i;
      } else if (text_[i] == quote) {
        close = i;
        break;
      }
    }
    if (close == npos) {
      reading_.openEnded = true;
      close = last_paired;
    }
    if (close == npos) return std::nullopt;
    const std::u32string_view enclosed = std::u32string_view(text_).substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return DecodeEscapes(enclosed, quote);
  }

  // The rest of the line, cut where white space runs into a '#', right-trimmed.
  std::u32string UnquotedValue() {
    const size_t start = pos_;
    while (!AtLineEnd()) ++pos_;
    std::u32string value = text_.substr(start, pos_ - start);
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] != U'#' || !IsSpace(value[i - 1])) continue;
      size_t cut = i - 1;
      while (cut > 0 && IsSpace(value[cut - 1])) --cut;
      value.resize(cut);
      break;
    }
    while (!value.empty() && IsSpace(value.back())) value.pop_back();
    return value;
  }

  // (?:[^\S\r\n]*#[^\r\n]*)?
  void SkipComment() {
    size_t i = pos_;
    while (i < text_.size() && IsInlineSpace(text_[i])) ++i;
    if (i == text_.size() || text_[i] != U'#') return;
    pos_ = i;
    while (!AtLineEnd()) ++pos_;
  }

  std::u32string text_;
  size_t pos_ = 0;
  ForeignReading reading_;
};

}  // namespace

std::optional<ForeignReading> ReadLikePythonDotenv(std::string_view text) {
  std::optional<std::u32string> decoded = DecodeUTF8(text);
  if (!decoded) return std::nullopt;
  return Parser(UnifyLineEnds(*decoded)).Run();
}

}  // namespace vorn::render
