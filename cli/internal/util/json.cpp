#include "internal/util/json.h"

#include <algorithm>
#include <cctype>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::util {

namespace {

// Writes `text` with the characters that HTML would read specially as \u escapes. They can only occur inside
// strings of serialised JSON, so escaping the whole text is exact.
std::string EscapeHTMLSensitive(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// nlohmann's messages carry an exception id and may quote the text last read, which could be a secret: keep the
// position and the kind of fault only.
[[noreturn]] void ThrowSyntaxError(const nlohmann::json::parse_error& e) {
  std::string message = e.what();
  if (auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
  if (auto last = message.find("; last read"); last != std::string::npos) message.erase(last);
  throw Error("invalid JSON: " + message);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlankOnly(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// Deep nesting costs memory out of proportion to the text: refuse it where the service's own decoder does.
constexpr std::size_t kMaxDepth = 10000;

bool IsSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code unit of a \uXXXX escape starting at `at`, or nullopt when there is none.
std::optional<unsigned> EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (const char c : text.substr(at + 2, 4)) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                      : c >= 'A' && c <= 'F'                      ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// The text as the parser should see it: each invalid UTF-8 byte becomes U+FFFD, and inside strings each surrogate
// escape that is not half of a pair becomes \ufffd, so that one bad character of one secret cannot fail a whole
// answer. Nesting beyond kMaxDepth is refused here, before the parser builds it.
std::string DecodeForParse(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const Rune rune = DecodeRune(text.substr(i));
      out += rune.size == 1 ? kReplacement : text.substr(i, rune.size);
      i += rune.size;
      continue;
    }
    if (inString && c == '\\') {
      const std::optional<unsigned> unit = EscapedUnit(text, i);
      if (unit && IsSurrogate(*unit)) {
        const std::optional<unsigned> next = EscapedUnit(text, i + 6);
        const bool paired = IsHighSurrogate(*unit) && next && IsLowSurrogate(*next);
        out += paired ? text.substr(i, 12) : std::string_view("\\ufffd");
        i += paired ? 12 : 6;
      } else {
        // The escaped character goes along, so that \" does not end the string here.
        const std::size_t length = std::min<std::size_t>(2, text.size() - i);
        out += text.substr(i, length);
        i += length;
      }
      continue;
    }
    if (c == '"') {
      inString = !inString;
    } else if (!inString && (c == '{' || c == '[') && ++depth > kMaxDepth) {
      throw Error("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } else if (!inString && (c == '}' || c == ']') && depth > 0) {
      --depth;
    }
    out += c;
    ++i;
  }
  return out;
}

JSON Parse(std::string_view text) {
  const std::string decoded = DecodeForParse(text);
  try {
    return JSON::parse(decoded);
  } catch (const nlohmann::json::parse_error& e) {
    ThrowSyntaxError(e);
  } catch (const nlohmann::json::out_of_range&) {
    throw Error("invalid JSON: a number is out of range");
  } catch (const nlohmann::json::exception&) {
    throw Error("invalid JSON");
  }
}

std::string KindName(const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::null: return "null";
    case JSON::value_t::boolean: return "bool";
    case JSON::value_t::string: return "string";
    case JSON::value_t::array: return "array";
    case JSON::value_t::object: return "object";
    default: return "number";
  }
}

}  // namespace

std::string DumpJSON(const OrderedJSON& value, int indent) {
  return EscapeHTMLSensitive(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

JSON ParseJSON(std::string_view text) {
  if (IsBlankOnly(text)) throw Error("unexpected end of JSON input");
  return Parse(text);
}

JSON ParseFirstJSON(std::string_view text) {
  if (IsBlankOnly(text)) throw Error("EOF");
  FirstValueScanner scanner;
  return Parse(text.substr(0, scanner.Feed(text)));
}

std::size_t FirstValueScanner::Feed(std::string_view piece) {
  const auto opens = [](char c) { return c == '{' || c == '['; };
  const auto closes = [](char c) { return c == '}' || c == ']'; };
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    switch (state_) {
      case State::kDone: return i;
      case State::kBefore:
        if (IsBlank(c)) break;
        if (opens(c)) depth_ = 1;
        state_ = opens(c) ? State::kNested : c == '"' ? State::kString : State::kScalar;
        break;
      case State::kScalar:
        if (IsBlank(c) || opens(c) || closes(c) || c == ',' || c == ':' || c == '"') {
          state_ = State::kDone;
          return i;
        }
        break;
      case State::kString:
        if (c == '\\') state_ = State::kEscape;
        if (c != '"') break;
        state_ = depth_ == 0 ? State::kDone : State::kNested;
        if (Done()) return i + 1;
        break;
      case State::kEscape: state_ = State::kString; break;
      case State::kNested:
        if (c == '"') state_ = State::kString;
        if (opens(c)) ++depth_;
        if (closes(c) && --depth_ == 0) {
          state_ = State::kDone;
          return i + 1;
        }
        break;
    }
  }
  return piece.size();
}

void ThrowWrongType(const JSON& value, std::string_view key, std::string_view want) {
  throw Error("json: cannot decode " + KindName(value) + " into field \"" + std::string(key) + "\" of type " +
              std::string(want));
}

void RequireObject(const JSON& value, std::string_view what) {
  if (!value.is_object()) {
    throw Error("json: cannot decode " + KindName(value) + " into " + std::string(what) + " (want an object)");
  }
}

const JSON* FindField(const JSON& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(key); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldASCII(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::optional<std::string> GetOptionalString(const JSON& object, std::string_view key) {
  const JSON* field = FindField(object, key);
  if (field == nullptr || field->is_null()) return std::nullopt;
  if (!field->is_string()) ThrowWrongType(*field, key, "string");
  return field->get<std::string>();
}

std::string GetString(const JSON& object, std::string_view key) { return GetOptionalString(object, key).value_or(""); }

std::int64_t GetInt64(const JSON& object, std::string_view key) {
  const JSON* field = FindField(object, key);
  if (field == nullptr || field->is_null()) return 0;
  if (field->is_number_integer() && !field->is_number_unsigned()) return field->get<std::int64_t>();
  // Unsigned values are only those that do not fit a signed one when they exceed its range.
  if (field->is_number_unsigned() && field->get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(field->get<std::uint64_t>());
  }
  ThrowWrongType(*field, key, "int64");
}

std::map<std::string, std::string> DecodeStringMap(const JSON& value, std::string_view key) {
  std::map<std::string, std::string> out;
  if (value.is_null()) return out;
  if (!value.is_object()) ThrowWrongType(value, key, "object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it->is_null()) {
      out[it.key()];
      continue;
    }
    if (!it->is_string()) ThrowWrongType(*it, it.key(), "string");
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

std::map<std::string, std::string> GetStringMap(const JSON& object, std::string_view key) {
  const JSON* field = FindField(object, key);
  if (field == nullptr) return {};
  return DecodeStringMap(*field, key);
}

}  // namespace vorn::util
