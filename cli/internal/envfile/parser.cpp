#include "internal/envfile/parser.h"

#include <algorithm>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::envfile {
namespace {

// Blanks separate words but never end a line. The one set serves two readings of the text. A name is judged byte
// by byte, each byte as a Latin-1 character, so there the single bytes 0x85 and 0xA0 are blanks. Everywhere else
// the text is read as UTF-8: U+0085 and U+00A0 are blanks only as the characters C2 85 and C2 A0, while a lone
// 0x85 or 0xA0 byte is an invalid sequence and stays in a value like any other content.
bool IsBlank(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0: return true;
    default: return false;
  }
}

// Letters and digits as Unicode classifies the Latin-1 characters, including superscripts and fractions.
bool IsNameLetterOrDigit(unsigned char c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const bool letter = c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  const bool number = c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE);
  return letter || number;
}

bool IsNameByte(unsigned char c) { return IsNameLetterOrDigit(c) || c == '_' || c == '.' || IsBlank(c); }

// The names that `$NAME` can refer to are stricter than the names a file can set: `$home` stays as it is.
bool IsReferenceChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string NormalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const util::Rune r = util::DecodeRune(text.substr(i));
    if (!IsBlank(r.value)) {
      first = std::min(first, i);
      end = i + r.size;
    }
    i += r.size;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

// A '#' directly behind a blank starts a comment, and of several the last counts (`x # y # z` is `x # y`). One
// forward pass keeps this linear however many '#' a line holds.
std::string_view CutComment(std::string_view line) {
  size_t cut = line.size();
  bool afterBlank = false;
  for (size_t i = 0; i < line.size();) {
    const util::Rune r = util::DecodeRune(line.substr(i));
    if (r.value == '#' && afterBlank) cut = i;
    afterBlank = IsBlank(r.value);
    i += r.size;
  }
  return line.substr(0, cut);
}

// \n and \r become a line feed and a carriage return, and a backslash before any other character is dropped,
// except before '$', where expansion reads it. A single left-to-right pass, so `\\n` is a backslash and an 'n'.
std::string ApplyEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size() || text[i + 1] == '$') {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// References can nest (B=$A$A$A, C=$B$B$B, ...) and so grow a small file's values exponentially. No real file
// comes near this bound, and no process environment could carry such values anyway.
constexpr size_t kMaxExpansionBytes = size_t{16} << 20;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::map<std::string, std::string> Run() && {
    while (FindStatement()) {
      SkipExport();
      std::string name = ReadName();
      std::string value = ReadValue();
      vars_.insert_or_assign(std::move(name), std::move(value));
    }
    return std::move(vars_);
  }

 private:
  size_t SkipBlanks(size_t from) const {
    while (from < text_.size()) {
      const util::Rune r = util::DecodeRune(text_.substr(from));
      if (!IsBlank(r.value)) break;
      from += r.size;
    }
    return from;
  }

  // Moves past white space, line breaks and comment lines to the next statement; false at the end of the text.
  bool FindStatement() {
    for (;;) {
      while (pos_ < text_.size()) {
        const util::Rune r = util::DecodeRune(text_.substr(pos_));
        if (!util::IsUnicodeSpace(r.value)) break;
        pos_ += r.size;
      }
      if (pos_ == text_.size()) return false;
      if (text_[pos_] != '#') return true;
      pos_ = std::min(text_.find('\n', pos_), text_.size());
    }
  }

  // `export` is a prefix only when a blank follows it: `exportFOO=1` sets `exportFOO`.
  void SkipExport() {
    constexpr std::string_view kExport = "export";
    if (!text_.substr(pos_).starts_with(kExport)) return;
    const size_t afterWord = pos_ + kExport.size();
    const size_t nameStart = SkipBlanks(afterWord);
    if (nameStart == afterWord) return;
    if (nameStart == text_.size()) throw Error("unexpected end of file after export");
    pos_ = nameStart;
  }

  // Reads the name up to the separator and leaves the cursor behind it. A name that runs into the end of the text
  // without a separator is no name: the cursor stays at its start, so that its text becomes the value of the empty
  // name.
  std::string ReadName() {
    size_t nameEnd = pos_;
    for (size_t i = pos_; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '=' || c == ':') {
        std::string name(text_.substr(pos_, nameEnd - pos_));
        pos_ = i + 1;
        return name;
      }
      if (!IsNameByte(c)) {
        throw Error("unexpected character " + util::Quote(text_.substr(i, 1)) + " in variable name");
      }
      if (!IsBlank(c)) nameEnd = i + 1;
    }
    return "";
  }

  std::string ReadValue() {
    pos_ = SkipBlanks(pos_);
    if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) return ReadQuoted(text_[pos_]);
    return ReadUnquoted();
  }

  // The value ends at the first quote not directly behind a backslash, possibly lines further on. The reader then
  // goes on right behind it, as at the start of a statement.
  std::string ReadQuoted(char quote) {
    const size_t open = pos_;
    size_t close = open;
    do {
      close = text_.find(quote, close + 1);
      if (close == std::string_view::npos) throw Error("unterminated quoted value");
    } while (text_[close - 1] == '\\');
    pos_ = close + 1;

    std::string_view enclosed = text_.substr(open + 1, close - open - 1);
    // Quotes of the same kind are stripped from the enclosed text's ends. Every quote inside is escaped, so the
    // text cannot begin with one and can end only in an escaped one: `"a\""` gives `a\`.
    if (enclosed.ends_with(quote)) enclosed.remove_suffix(1);
    if (quote == '\'') return std::string(enclosed);
    return Expand(ApplyEscapes(enclosed));
  }

  // The value runs to the end of the line; a lone carriage return ends it too.
  std::string ReadUnquoted() {
    const size_t end = std::min(text_.find_first_of("\n\r", pos_), text_.size());
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return Expand(TrimBlanks(CutComment(line)));
  }

  // Replaces `$NAME` and `${NAME}` (each brace optional on its own) by the value NAME has so far in this file. An
  // escaped `\$` only loses its backslash. A '(' right behind the '$' is kept out of the way: `$(FOO)` gives FOO's
  // value followed by ')', and `$(date)` stays. Without a name the text stays as it is. Replacements are not
  // scanned again.
  std::string Expand(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const bool escaped = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
      if (text[i] != '$' && !escaped) {
        out += text[i++];
        continue;
      }
      const size_t start = i;
      i += escaped ? 2 : 1;
      if (i < text.size() && text[i] == '(') ++i;
      if (i < text.size() && text[i] == '{') ++i;
      const size_t nameStart = i;
      while (i < text.size() && IsReferenceChar(text[i])) ++i;
      const std::string_view name = text.substr(nameStart, i - nameStart);
      if (i < text.size() && text[i] == '}') ++i;

      const std::string_view reference = text.substr(start, i - start);
      if (escaped) {
        out += reference.substr(1);
      } else if (name.empty()) {
        out += reference;
      } else {
        out += Lookup(name);
      }
    }
    return out;
  }

  std::string_view Lookup(std::string_view name) {
    const auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return {};
    expandedBytes_ += it->second.size();
    if (expandedBytes_ > kMaxExpansionBytes) {
      throw Error("variable expansion exceeds " + std::to_string(kMaxExpansionBytes >> 20) + " MiB");
    }
    return it->second;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::map<std::string, std::string> vars_;
  size_t expandedBytes_ = 0;
};

}  // namespace

std::map<std::string, std::string> Parse(std::string_view text) {
  const std::string normalized = NormalizeLineEnds(text);
  return Parser(normalized).Run();
}

}  // namespace vorn::envfile
