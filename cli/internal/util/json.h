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

// Parses a whole document (trailing non-blank text is an error). Empty input fails with "EOF"; a syntax error
// fails with a one-line vorn::Error.
JSON ParseJSON(std::string_view text);

// Parses the first JSON value of `text`; whatever follows it is not read (the way a response body is decoded).
JSON ParseFirstJSON(std::string_view text);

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
