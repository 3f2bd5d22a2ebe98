/*
 * Converts the service's records to their JSON wire form, and reads stages and namespaces back
 * from the state file. OrderedJSON keeps the keys in the order written here. Optional fields are
 * written as null rather than left out, so the readers always find their keys.
 */
#include "cmd/vorn-dev-service/records.h"

namespace vorn::devservice {

namespace {

// An absent optional becomes an explicit JSON null, so the key is present either way.
util::OrderedJSON OptionalText(const std::optional<std::string>& text) {
  return text ? util::OrderedJSON(*text) : util::OrderedJSON(nullptr);
}

}  // namespace

util::OrderedJSON ToJSON(const Stage& stage) {
  return {{"id", stage.id},
          {"name", stage.name},
          {"position", stage.position},
          {"parentStageId", OptionalText(stage.parentId)}};
}

util::OrderedJSON ToJSON(const Namespace& ns) { return {{"id", ns.id}, {"name", ns.name}, {"pathGlob", ns.pathGlob}}; }

util::OrderedJSON ToJSON(const SecretInfo& secret) {
  return {{"name", secret.name}, {"version", secret.version}, {"createdAt", secret.createdAt}};
}

util::OrderedJSON ToJSON(const Config& config) {
  return {{"id", config.id}, {"env", config.env}, {"namespace", OptionalText(config.ns)}};
}

// Starting from an explicit object means an empty map serializes as {} rather than null. std::map
// also emits the names in sorted order.
util::OrderedJSON ToJSON(const SecretValues& values) {
  util::OrderedJSON out = util::OrderedJSON::object();
  for (const auto& [name, value] : values) out[name] = value;
  return out;
}

// Uses the same keys ToJSON writes, so a saved stage reads back unchanged. The object check runs
// first, so a non-object gets an error that names "stage".
Stage StageFromJSON(const util::JSON& json) {
  util::RequireObject(json, "stage");
  return {util::GetString(json, "id"), util::GetString(json, "name"), util::GetInt64(json, "position"),
          util::GetOptionalString(json, "parentStageId")};
}

Namespace NamespaceFromJSON(const util::JSON& json) {
  util::RequireObject(json, "namespace");
  return {util::GetString(json, "id"), util::GetString(json, "name"), util::GetString(json, "pathGlob")};
}

}  // namespace vorn::devservice
