#include "internal/config/repo.h"

#include <yaml-cpp/yaml.h>

#include "internal/util/files.h"
#include "internal/util/paths.h"

namespace vorn::config {
namespace {

constexpr const char* kFileName = "vorn.yaml";

// The directory from `start` upwards whose vorn.yaml exists (whatever kind of file it is).
std::string findConfigDir(const std::string& start) {
  std::string dir = util::AbsPath(start);
  while (!util::Exists(util::JoinPath(dir, kFileName))) {
    std::string parent = util::DirName(dir);
    if (parent == dir) throw ErrNoRepoConfig();
    dir = std::move(parent);
  }
  return dir;
}

const char* kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Map:
      return "a mapping";
    default:
      return "a single value";
  }
}

// yaml-cpp's messages may quote raw input, line breaks included; ours are always one printable line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

Error yamlError(const YAML::Node& node, const std::string& message) {
  return Error("yaml: line " + std::to_string(node.Mark().line + 1) + ": " + message);
}

// A text value of the mapping; a key that is absent or has no value reads as empty.
std::string textField(const YAML::Node& doc, const char* key) {
  const YAML::Node value = doc[key];
  if (!value || value.IsNull()) return "";
  if (!value.IsScalar()) {
    throw yamlError(value, std::string(key) + " must be text, not " + kindName(value));
  }
  return value.Scalar();
}

RepoConfig decode(const std::string& text, const std::string& root) {
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception& err) {
    throw Error(oneLine(err.what()));
  }
  if (doc.IsNull()) throw ErrMissingProject();  // an empty document is a mapping without keys
  if (!doc.IsMap()) throw yamlError(doc, std::string("expected a mapping of keys to values, found ") + kindName(doc));
  RepoConfig config(textField(doc, "project"), textField(doc, "defaultEnv"), root);
  if (config.Project.empty()) throw ErrMissingProject();
  return config;
}

}  // namespace

ErrNoRepoConfig::ErrNoRepoConfig() : ErrorKind("no vorn.yaml found (run `vorn init`)") {}

ErrMissingProject::ErrMissingProject() : ErrorKind("vorn.yaml is missing required field `project:`") {}

RepoConfig FindRepoConfig(const std::string& start) {
  const std::string dir = findConfigDir(start);
  return decode(util::ReadFile(util::JoinPath(dir, kFileName)), dir);
}

std::string FormatRepoConfig(const std::string& project, const std::string& default_env) {
  std::string text = "project: " + project + "\n";
  if (!default_env.empty()) text += "defaultEnv: " + default_env + "\n";
  return text;
}

}  // namespace vorn::config
