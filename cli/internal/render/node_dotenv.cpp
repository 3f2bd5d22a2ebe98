// Node's dotenv `parse` (16.x to 18.x): after CR LF and lone CR become LF, every match of
//   /(?:^|^)\s*(?:export\s+)?([\w.-]+)(?:\s*=\s*?|:\s+?)(\s*'(?:\\'|[^'])*'|\s*"(?:\\"|[^"])*"|\s*`(?:\\`|[^`])*`|
//    [^#\r\n]+)?\s*(?:#.*)?(?:$|$)/mg
// is one binding: the value is trimmed, loses the quotes around it, and in double quotes \n and \r are decoded.
// The matcher below walks the expression's alternatives in the order its backtracking tries them.
#include <array>
#include <string>
#include <vector>

#include "internal/render/code_points.h"
#include "internal/render/foreign_dotenv.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

constexpr size_t npos = std::u32string::npos;

// JavaScript's \s, which is also what String.prototype.trim() removes: Unicode's white space but U+0085, and the
// byte order mark.
bool IsSpace(char32_t c) { return (util::IsUnicodeSpace(c) && c != 0x85) || c == 0xFEFF; }

// Where ^ and $ hold in multiline mode, and what . does not match.
bool IsLineTerminator(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

bool IsKeyChar(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'.' ||
         c == U'-';
}

std::u32string_view Trim(std::u32string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// value.replace(/^(['"`])([\s\S]*)\1$/mg, "$2"): at each line start holding a quote, the longest stretch to the
// same quote at a line end loses both quotes. The longest reaches the last such quote of the whole text.
std::u32string StripQuotes(std::u32string_view text) {
  constexpr std::u32string_view kQuotes = U"'\"`";
  std::array<size_t, kQuotes.size()> lastClose = {npos, npos, npos};
  for (size_t j = 0; j < text.size(); ++j) {
    const size_t q = kQuotes.find(text[j]);
    if (q != npos && (j + 1 == text.size() || IsLineTerminator(text[j + 1]))) lastClose[q] = j;
  }
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const size_t q = i == 0 || IsLineTerminator(text[i - 1]) ? kQuotes.find(text[i]) : npos;
    if (q != npos && lastClose[q] != npos && lastClose[q] > i) {
      out += text.substr(i + 1, lastClose[q] - i - 1);
      i = lastClose[q] + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// text.replace(/\\<letter>/g, decoded): one left-to-right pass.
std::u32string DecodeEscape(std::u32string_view text, char32_t letter, char32_t decoded) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escaped = text[i] == U'\\' && i + 1 < text.size() && text[i + 1] == letter;
    out += escaped ? decoded : text[i];
    i += escaped;
  }
  return out;
}

struct Match {
  std::u32string key;
  std::u32string_view value;  // the captured value, before trimming
  size_t end = 0;
};

class Matcher {
 public:
  explicit Matcher(std::u32string_view text) : text_(text) {}

  ForeignReading Run() && {
    for (size_t from = 0; from < text_.size();) {
      std::optional<Match> match;
      while (from < text_.size() && !(match = MatchAt(from))) ++from;
      if (!match) break;
      Record(*match);
      from = match->end;
    }
    return std::move(reading_);
  }

 private:
  size_t SpaceEnd(size_t from) const {
    while (from < text_.size() && IsSpace(text_[from])) ++from;
    return from;
  }

  char32_t At(size_t i) const { return i < text_.size() ? text_[i] : U'\0'; }

  std::optional<Match> MatchAt(size_t start) {
    if (start > 0 && !IsLineTerminator(text_[start - 1])) return std::nullopt;
    const size_t first = SpaceEnd(start);
    const bool hasExport = text_.compare(first, 6, U"export") == 0 && IsSpace(At(first + 6));
    if (hasExport) {
      if (std::optional<Match> m = MatchKey(SpaceEnd(first + 6))) return m;
    }
    return MatchKey(first);
  }

  // ([\w.-]+)(?:\s*=\s*?|:\s+?) and the rest; the separator's lazy blanks are tried fewest first.
  std::optional<Match> MatchKey(size_t keyStart) {
    size_t keyEnd = keyStart;
    while (keyEnd < text_.size() && IsKeyChar(text_[keyEnd])) ++keyEnd;
    if (keyEnd == keyStart) return std::nullopt;
    size_t first = npos;
    if (At(SpaceEnd(keyEnd)) == U'=') {
      first = SpaceEnd(keyEnd) + 1;
    } else if (At(keyEnd) == U':' && IsSpace(At(keyEnd + 1))) {
      first = keyEnd + 2;
    } else {
      return std::nullopt;
    }
    const size_t last = SpaceEnd(first);
    for (size_t valueStart = first; valueStart <= last; ++valueStart) {
      if (std::optional<Match> m = MatchValue(valueStart)) {
        m->key = text_.substr(keyStart, keyEnd - keyStart);
        return m;
      }
    }
    return std::nullopt;
  }

  std::optional<Match> MatchValue(size_t start) {
    for (const char32_t quote : {U'\'', U'"', U'`'}) {
      if (std::optional<Match> m = MatchQuoted(start, quote)) return m;
    }
    size_t end = start;
    while (end < text_.size() && text_[end] != U'#' && text_[end] != U'\n' && text_[end] != U'\r') ++end;
    if (end > start) return Match{{}, text_.substr(start, end - start), TailEnd(end)};  // the longest always ends
    if (TailHolds(start)) return Match{{}, {}, TailEnd(start)};
    return std::nullopt;
  }

  // \s*'(?:\\'|[^'])*' followed by the tail. The closing quotes tried are the first one no backslash pairs with,
  // then the paired ones from the last back.
  std::optional<Match> MatchQuoted(size_t start, char32_t quote) {
    const size_t open = SpaceEnd(start);
    if (At(open) != quote) return std::nullopt;
    std::vector<size_t> closes;
    size_t i = open + 1;
    for (; i < text_.size() && text_[i] != quote; ++i) {
      if (text_[i] == U'\\' && At(i + 1) == quote) closes.push_back(++i);
    }
    if (i < text_.size()) {
      closes.push_back(i);
    } else {
      reading_.openEnded = true;
    }
    for (auto close = closes.rbegin(); close != closes.rend(); ++close) {
      if (TailHolds(*close + 1)) return Match{{}, text_.substr(start, *close + 1 - start), TailEnd(*close + 1)};
    }
    return std::nullopt;
  }

  // \s*(?:#.*)?(?:$|$) can follow `from`: the blanks reach a line end or the end of the text, or a '#'.
  bool TailHolds(size_t from) const {
    const size_t end = SpaceEnd(from);
    if (end == text_.size() || text_[end] == U'#') return true;
    for (size_t i = from; i < end; ++i) {
      if (IsLineTerminator(text_[i])) return true;
    }
    return false;
  }

  // Where the tail that holds at `from` ends: behind a comment, at the end of the text, or else before the last
  // line terminator among the blanks.
  size_t TailEnd(size_t from) const {
    size_t end = SpaceEnd(from);
    if (end == text_.size()) return end;
    if (text_[end] == U'#') {
      while (end < text_.size() && !IsLineTerminator(text_[end])) ++end;
      return end;
    }
    while (!IsLineTerminator(text_[end - 1])) --end;
    return end - 1;
  }

  void Record(const Match& m) {
    const std::u32string_view trimmed = Trim(m.value);
    std::u32string value = StripQuotes(trimmed);
    if (!trimmed.empty() && trimmed.front() == U'"') {
      value = DecodeEscape(DecodeEscape(value, U'n', U'\n'), U'r', U'\r');
    }
    // Assigning "__proto__" on a plain object sets its prototype, which a string cannot be: the name is lost.
    if (m.key != U"__proto__") reading_.vars[EncodeUTF8(m.key)] = EncodeUTF8(value);
  }

  std::u32string_view text_;
  ForeignReading reading_;
};

}  // namespace

std::optional<ForeignReading> ReadLikeNodeDotenv(std::string_view text) {
  std::optional<std::u32string> decoded = DecodeUTF8(text);
  if (!decoded) return std::nullopt;
  const std::u32string unified = UnifyLineEnds(*decoded);
  return Matcher(unified).Run();
}

}  // namespace vorn::render
