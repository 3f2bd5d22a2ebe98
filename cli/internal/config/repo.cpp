#include "internal/config/repo.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "internal/util/files.h"
#include "internal/util/paths.h"
#include "internal/util/text.h"

namespace vorn::config {
namespace {

constexpr const char* kFileName = "vorn.yaml";
constexpr size_t kMaxFileSize = size_t{1} << 20;

// The directory from `start` upwards whose vorn.yaml exists (whatever kind of file it is).
std::string FindConfigDir(const std::string& start) {
  std::string dir = util::AbsPath(start);
  while (!util::Exists(util::JoinPath(dir, kFileName))) {
    std::string parent = util::DirName(dir);
    if (parent == dir) throw ErrNoRepoConfig();
    dir = std::move(parent);
  }
  return dir;
}

const char* KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "a single value";
  }
}

// yaml-cpp's messages may quote raw input, line breaks included; ours are always one printable line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

Error YamlError(const YAML::Node& node, const std::string& message) {
  return Error("yaml: line " + std::to_string(node.Mark().line + 1) + ": " + message);
}

// A text value of the mapping; a key that is absent or has no value reads as empty.
std::string TextField(const YAML::Node& doc, const char* key) {
  const YAML::Node value = doc[key];
  if (!value || value.IsNull()) return "";
  if (!value.IsScalar()) {
    throw YamlError(value, std::string(key) + " must be text, not " + KindName(value));
  }
  return value.Scalar();
}

RepoConfig Decode(const std::string& text, const std::string& root) {
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception& err) {
    throw Error(OneLine(err.what()));
  }
  if (doc.IsNull()) throw ErrMissingProject();  // an empty document is a mapping without keys
  if (!doc.IsMap()) throw YamlError(doc, std::string("expected a mapping of keys to values, found ") + KindName(doc));
  RepoConfig config(TextField(doc, "project"), TextField(doc, "defaultEnv"), root);
  if (config.Project.empty()) throw ErrMissingProject();
  return config;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return util::EqualFoldASCII(value, w); });
}

// Whether `value` written bare after "key: " is read back as this very text by any YAML reader: a name of letters,
// digits and . _ - / that starts with a letter, digit, _ or /, and that no reader takes for a null, a boolean
// (YAML 1.1's yes/no/on/off included), a number or a date.
bool ReadsBackBare(std::string_view value) {
  const auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto isNameChar = [&](char c) { return isAlnum(c) || (c != '\0' && std::strchr("._-/", c) != nullptr); };
  if (value.empty() || !(isAlnum(value.front()) || value.front() == '_' || value.front() == '/')) return false;
  if (!std::all_of(value.begin(), value.end(), isNameChar)) return false;
  if (IsOneOf(value, {"null", "true", "false", "yes", "no", "y", "n", "on", "off"})) return false;
  // A digit first and nothing but what numbers and dates are made of: 12, 1e5, 0x1f, 1_000, 2024-01-31.
  const bool numberLike = std::isdigit(static_cast<unsigned char>(value.front())) != 0 &&
                          value.find_first_not_of("0123456789abcdefABCDEFxXoO_.+-") == std::string_view::npos;
  return !numberLike;
}

// `value` bare where that reads back, else double-quoted. Text that is not UTF-8 cannot be put in a YAML file.
std::string YamlValue(std::string_view value, std::string_view flag) {
  if (!util::IsValidUTF8(value)) throw Error(std::string(flag) + " is not valid UTF-8, which vorn.yaml cannot hold");
  return ReadsBackBare(value) ? std::string(value) : util::QuoteYAML(value);
}

}  // namespace

ErrNoRepoConfig::ErrNoRepoConfig() : ErrorKind("no vorn.yaml found (run `vorn init`)") {}

ErrMissingProject::ErrMissingProject() : ErrorKind("vorn.yaml is missing required field `project:`") {}

RepoConfig FindRepoConfig(const std::string& start) {
  const std::string dir = FindConfigDir(start);
  // Checked before anything is read: a repository could hold a file of any size.
  return Decode(util::ReadFile(util::JoinPath(dir, kFileName), kMaxFileSize), dir);
}

std::string FormatRepoConfig(const std::string& project, const std::string& defaultEnv) {
  std::string text = "project: " + YamlValue(project, "--project") + "\n";
  if (!defaultEnv.empty()) text += "defaultEnv: " + YamlValue(defaultEnv, "--env") + "\n";
  return text;
}

}  // namespace vorn::config
