#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::util {

// Output JSON: records keep their declared key order, so writers build ordered_json objects (insert std::map
// entries to get sorted keys).
using OrderedJSON = nlohmann::ordered_json;
using JSON = nlohmann::json;

// Serialises `value` the way every JSON we write must look: indent < 0 gives compact text, otherwise that many
// blanks per level; <, >, &, U+2028 and U+2029 are written as \u escapes; invalid UTF-8 becomes U+FFFD.
// No trailing newline is added.
std::string DumpJSON(const OrderedJSON& value, int indent = -1);

// Both parsers decode text the way the service's wire convention does: each byte that is not valid UTF-8 and
// each lone surrogate escape inside a string becomes U+FFFD. Every failure is a one-line vorn::Error that never
// quotes the input: "invalid JSON: <position and kind of fault>", "invalid JSON: a number is out of range" or
// "invalid JSON: nesting deeper than 10000 levels".

// Parses a whole document (trailing non-blank text is an error). Blank input fails with
// "unexpected end of JSON input".
JSON ParseJSON(std::string_view text);

// Parses the first JSON value of `text`; whatever follows it is not read (the way a response body is decoded).
// Blank input fails with "EOF".
JSON ParseFirstJSON(std::string_view text);

// Finds where the first JSON value of a text that arrives in pieces ends, without parsing it, so that a reader can
// stop there. A top-level number or literal ends at the first blank or delimiter after it (or at the end of the
// text, which the scanner cannot see).
class FirstValueScanner {
 public:
  // Scans the next piece and returns how many of its bytes belong to the text up to the end of the first value:
  // all of them while the value goes on.
  std::size_t Feed(std::string_view piece);
  bool Done() const { return state_ == State::kDone; }

 private:
  enum class State { kBefore, kScalar, kString, kEscape, kNested, kDone };
  State state_ = State::kBefore;
  std::size_t depth_ = 0;  // open objects and arrays
};

// Readers for records received from outside: unknown keys are ignored, a key that differs only in letter case is
// accepted (an exact match wins), a missing or null key gives the empty value, and a value of the wrong type is a
// vorn::Error such as: json: cannot decode number into field "name" of type string.
// `object` must be a JSON object (see RequireObject).
const JSON* FindField(const JSON& object, std::string_view key);
void RequireObject(const JSON& value, std::string_view what);  // throws unless value is an object
std::string GetString(const JSON& object, std::string_view key);
std::optional<std::string> GetOptionalString(const JSON& object, std::string_view key);
std::int64_t GetInt64(const JSON& object, std::string_view key);
// A list under `key`: each element is handed to `decode`. Missing or null gives an empty list.
template <class T, class Decode>
std::vector<T> GetList(const JSON& object, std::string_view key, Decode decode);
// An object of texts (name -> value); missing or null gives an empty map.
std::map<std::string, std::string> GetStringMap(const JSON& object, std::string_view key);
std::map<std::string, std::string> DecodeStringMap(const JSON& value, std::string_view key);

[[noreturn]] void ThrowWrongType(const JSON& value, std::string_view key, std::string_view want);

template <class T, class Decode>
std::vector<T> GetList(const JSON& object, std::string_view key, Decode decode) {
  std::vector<T> out;
  const JSON* list = FindField(object, key);
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) ThrowWrongType(*list, key, "array");
  out.reserve(list->size());
  for (const JSON& element : *list) out.push_back(decode(element));
  return out;
}

}  // namespace vorn::util
