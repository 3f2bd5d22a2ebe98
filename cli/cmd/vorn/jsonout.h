#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/client/records.h"
#include "internal/util/json.h"

// The JSON documents that --json options print. Fields keep their declared order; lists that must print [] are
// built as arrays even when empty.
namespace vorn::cmd {

// {"stages": [...]}: the outline of StageOutline, each entry with its "variants" (an array, even when empty).
util::OrderedJSON StagesJSON(const std::vector<client::Stage>& stages);
util::OrderedJSON NamespacesJSON(const std::vector<client::Namespace>& namespaces);
util::OrderedJSON ConfigsJSON(const std::vector<client::Config>& configs);
util::OrderedJSON SecretsListPayload(const std::string& project, const std::string& env, const std::string& ns,
                                     const std::vector<client::Secret>& secrets);
util::OrderedJSON SecretGetPayload(const std::string& project, const std::string& env, const std::string& ns,
                                   const std::string& name, const std::string& value);

}  // namespace vorn::cmd
