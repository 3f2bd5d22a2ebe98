#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "internal/util/json.h"

namespace vorn::devservice {

// The records the service hands out, with their wire form (the state file stores them the same way).

struct Stage {
  std::string id;
  std::string name;
  std::int64_t position = 0;
  std::optional<std::string> parentId;  // set for a variant of a top-level stage
};

struct Namespace {
  std::string id;
  std::string name;
  std::string pathGlob;
};

// A secret's metadata; the value is never part of it.
struct SecretInfo {
  std::string name;
  std::int64_t version = 0;
  std::string createdAt;  // RFC 3339, UTC
};

struct Config {
  std::string id;
  std::string env;
  std::optional<std::string> ns;  // none for the root scope
};

// Secret name -> value.
using SecretValues = std::map<std::string, std::string>;

util::OrderedJSON ToJSON(const Stage& stage);
util::OrderedJSON ToJSON(const Namespace& ns);
util::OrderedJSON ToJSON(const SecretInfo& secret);
util::OrderedJSON ToJSON(const Config& config);
util::OrderedJSON ToJSON(const SecretValues& values);

// Readers for the state file; a field of the wrong type throws vorn::Error.
Stage StageFromJSON(const util::JSON& json);
Namespace NamespaceFromJSON(const util::JSON& json);

}  // namespace vorn::devservice
