#include "internal/util/json.h"

#include <sstream>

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

bool IsBlankOnly(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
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
  try {
    return JSON::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    ThrowSyntaxError(e);
  }
}

JSON ParseFirstJSON(std::string_view text) {
  if (IsBlankOnly(text)) throw Error("EOF");
  // Stream extraction reads one value and stops there, leaving the rest unread.
  std::istringstream in{std::string(text)};
  JSON value;
  try {
    in >> value;
  } catch (const nlohmann::json::parse_error& e) {
    ThrowSyntaxError(e);
  }
  return value;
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

std::string GetString(const JSON& object, std::string_view key) {
  return GetOptionalString(object, key).value_or("");
}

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
