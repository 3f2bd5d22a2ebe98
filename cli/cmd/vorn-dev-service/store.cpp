/*
 * Keeps the dev service's projects in memory and answers requests on them, throwing RequestError
 * with an HTTP status for bad or unknown input. A project holds a vector of stages and one of
 * namespaces. Its secrets are keyed first by (stage name, namespace name), where an empty
 * namespace means root secrets, and then by secret name. Public methods look up the project, check
 * the scope through CheckScope, and then read or change these maps. Deleting a secret leaves a
 * tombstone so that its version keeps counting. Resolve lays a child stage's live secrets over its
 * parent's, and ToJSON and LoadJSON convert the whole store.
 */
#include "cmd/vorn-dev-service/store.h"

#include <algorithm>

#include "cmd/vorn-dev-service/crypto.h"
#include "cmd/vorn-dev-service/request_error.h"
#include "internal/util/text.h"
#include "internal/util/time.h"

namespace vorn::devservice {

namespace {

// Every new project gets these stages in this order, with positions 1, 2 and 3.
constexpr const char* kInitialStages[] = {"local", "staging", "production"};

// Config names are "<ns>.<env>", and the secrets path puts a namespace where a root secret's "secrets" segment
// stands, so these two would make names or paths ambiguous.
void CheckNamespaceName(const std::string& name) {
  if (name.empty()) throw RequestError(400, "namespace name must not be empty");
  if (name.find('.') != std::string::npos) throw RequestError(400, "namespace name must not contain '.'");
  if (name == "secrets") throw RequestError(400, "namespace name \"secrets\" is reserved");
}

std::string ScopeText(const Scope& scope) {
  // Names a scope in error messages, for example "web/staging", or "web/staging/api" when a
  // namespace is set.
  return scope.ns.empty() ? scope.project + "/" + scope.env : scope.project + "/" + scope.env + "/" + scope.ns;
}

}  // namespace

Store::Store(util::Clock clock) : clock_(std::move(clock)) {}

void Store::CreateProject(const std::string& slug, const std::string& name) {
  if (slug.empty()) throw RequestError(400, "project slug must not be empty");
  // A duplicate slug gets 409, and the existing project is left unchanged.
  if (projects_.contains(slug)) throw RequestError(409, "project " + util::Quote(slug) + " already exists");
  Project project;
  // An empty name falls back to the slug.
  project.name = name.empty() ? slug : name;
  for (const char* stage : kInitialStages) {
    // The size is read before each push_back, so the positions come out as 1, 2, 3.
    project.stages.push_back(
        {std::string("stg_") + stage, stage, static_cast<std::int64_t>(project.stages.size() + 1), std::nullopt});
  }
  projects_.emplace(slug, std::move(project));
}

const std::vector<Stage>& Store::Stages(const std::string& project) const { return FindProject(project).stages; }

Stage Store::AddStage(const std::string& projectSlug, const std::string& name,
                      const std::optional<std::string>& parentId) {
  Project& project = FindProject(projectSlug);
  if (name.empty()) throw RequestError(400, "stage name must not be empty");
  auto& stages = project.stages;
  // The id is built from the name ("stg_" + name), so a duplicate name would also duplicate the
  // id.
  if (std::ranges::any_of(stages, [&](const Stage& s) { return s.name == name; })) {
    throw RequestError(409, "stage " + util::Quote(name) + " already exists");
  }
  if (parentId) {
    // Only a stage with no parent of its own may be a parent. ResolveIn overlays just the direct
    // parent, so a deeper chain would not be followed.
    const bool topLevelParent =
        std::ranges::any_of(stages, [&](const Stage& s) { return s.id == *parentId && !s.parentId; });
    if (!topLevelParent) {
      throw RequestError(400, "parentStageId " + util::Quote(*parentId) + " is not a top-level stage");
    }
  }
  std::int64_t position = 1;
  // The position is one past the highest existing one rather than the count. Example: positions 1,
  // 2 and 5 give 6.
  for (const Stage& s : stages) position = std::max(position, s.position + 1);
  stages.push_back({"stg_" + name, name, position, parentId});
  return stages.back();
}

const std::vector<Namespace>& Store::Namespaces(const std::string& project) const {
  return FindProject(project).namespaces;
}

Namespace Store::AddNamespace(const std::string& projectSlug, const std::string& name, const std::string& pathGlob) {
  Project& project = FindProject(projectSlug);
  CheckNamespaceName(name);
  if (pathGlob.empty()) throw RequestError(400, "pathGlob must not be empty");
  auto& namespaces = project.namespaces;
  if (std::ranges::any_of(namespaces, [&](const Namespace& ns) { return ns.name == name; })) {
    throw RequestError(409, "namespace " + util::Quote(name) + " already exists");
  }
  // Unlike stage ids, the id does not come from the name, so it is RandomHex that keeps it
  // distinct.
  namespaces.push_back({"ns_" + RandomHex(6), name, pathGlob});
  return namespaces.back();
}

void Store::DeleteNamespace(const std::string& projectSlug, const std::string& id) {
  Project& project = FindProject(projectSlug);
  auto& namespaces = project.namespaces;
  auto it = std::ranges::find_if(namespaces, [&](const Namespace& ns) { return ns.id == id; });
  if (it == namespaces.end()) throw RequestError(404, "namespace id " + util::Quote(id) + " not found");
  const std::string name = it->name;
  namespaces.erase(it);
  // The namespace's secrets are removed in every stage, since their keys carry its name. Root
  // secrets stay, because CheckNamespaceName never lets a namespace name be empty.
  std::erase_if(project.secrets, [&](const auto& entry) { return entry.first.second == name; });
}

std::vector<Config> Store::Configs(const std::string& projectSlug) const {
  const Project& project = FindProject(projectSlug);
  std::vector<Config> configs;
  for (const Stage& stage : project.stages) {
    // Each stage yields a root config followed by one config per namespace. Example: stages local
    // and staging with namespace api give cfg_local, cfg_api.local, cfg_staging, cfg_api.staging.
    configs.push_back({"cfg_" + stage.name, stage.name, std::nullopt});
    for (const Namespace& ns : project.namespaces) {
      configs.push_back({"cfg_" + ns.name + "." + stage.name, stage.name, ns.name});
    }
  }
  return configs;
}

std::vector<SecretInfo> Store::ListSecrets(const Scope& scope) const {
  const Project& project = FindProject(scope.project);
  CheckScope(project, scope);
  std::vector<SecretInfo> list;
  // If the scope has no map, nothing was ever set there, and the result is an empty list rather
  // than an error.
  auto secrets = project.secrets.find({scope.env, scope.ns});
  if (secrets == project.secrets.end()) return list;
  for (const auto& [name, secret] : secrets->second) {
    // Tombstones are hidden, and names come out in the inner map's key order.
    if (!secret.deleted) list.push_back({name, secret.version, secret.createdAt});
  }
  return list;
}

std::string Store::GetSecret(const Scope& scope, const std::string& name) const {
  const Project& project = FindProject(scope.project);
  CheckScope(project, scope);
  const Secret* secret = FindLiveSecret(project, scope, name);
  if (secret == nullptr) throw RequestError(404, "secret " + util::Quote(name) + " not found in " + ScopeText(scope));
  return secret->value;
}

SecretInfo Store::SetSecret(const Scope& scope, const std::string& name, const std::string& value) {
  Project& project = FindProject(scope.project);
  CheckScope(project, scope);
  if (name.empty()) throw RequestError(400, "secret name must not be empty");
  // operator[] creates the scope's map and the name's entry on first use.
  Secret& secret = project.secrets[{scope.env, scope.ns}][name];
  // createdAt is reset only when the name is new or was deleted, so an overwrite keeps the old
  // value, while the version keeps counting across a delete. Example: set, set, delete, set gives
  // versions 1, 2, then 3 with a fresh createdAt.
  if (secret.version == 0 || secret.deleted) secret.createdAt = util::FormatUTC(clock_());
  secret.version += 1;
  secret.value = value;
  secret.deleted = false;
  return {name, secret.version, secret.createdAt};
}

void Store::DeleteSecret(const Scope& scope, const std::string& name) {
  Project& project = FindProject(scope.project);
  CheckScope(project, scope);
  // This check comes first so that a missing name gets 404 instead of having an entry created by
  // operator[] below.
  if (FindLiveSecret(project, scope, name) == nullptr) {
    throw RequestError(404, "secret " + util::Quote(name) + " not found in " + ScopeText(scope));
  }
  Secret& secret = project.secrets[{scope.env, scope.ns}][name];
  secret.deleted = true;
  secret.value.clear();  // a tombstone keeps no value
}

SecretValues Store::Resolve(const Scope& scope) const {
  const Project& project = FindProject(scope.project);
  // CheckScope both validates the scope and returns the stage whose parentId ResolveIn follows.
  return ResolveIn(project, CheckScope(project, scope), scope.ns);
}

std::map<std::string, SecretValues> Store::ResolveBatch(const std::string& projectSlug, const std::string& env,
                                                        const std::vector<std::string>& namespaces) const {
  const Project& project = FindProject(projectSlug);
  const Stage& stage = CheckScope(project, {projectSlug, env, ""});
  std::map<std::string, SecretValues> results;
  for (const std::string& ns : namespaces) {
    // An empty name stands for root secrets. Unknown namespaces are left out of the result instead
    // of raising 404 as Resolve does, though an unknown stage still throws above.
    const bool registered =
        ns.empty() || std::ranges::any_of(project.namespaces, [&](const Namespace& n) { return n.name == ns; });
    if (registered) results[ns] = ResolveIn(project, stage, ns);
  }
  return results;
}

const Store::Project& Store::FindProject(const std::string& slug) const {
  auto it = projects_.find(slug);
  if (it == projects_.end()) throw RequestError(404, "project " + util::Quote(slug) + " not found");
  return it->second;
}

Store::Project& Store::FindProject(const std::string& slug) {
  // The non-const overload reuses the const lookup. Casting away const is valid because this
  // object is not const here.
  return const_cast<Project&>(std::as_const(*this).FindProject(slug));
}

// The stage must exist by name. The namespace is checked only when it is non-empty, so an empty ns
// always passes as the root scope.
const Stage& Store::CheckScope(const Project& project, const Scope& scope) {
  auto stage = std::ranges::find_if(project.stages, [&](const Stage& s) { return s.name == scope.env; });
  if (stage == project.stages.end()) {
    throw RequestError(404, "stage " + util::Quote(scope.env) + " not found in project " + util::Quote(scope.project));
  }
  if (!scope.ns.empty() &&
      std::ranges::none_of(project.namespaces, [&](const Namespace& ns) { return ns.name == scope.ns; })) {
    throw RequestError(404,
                       "namespace " + util::Quote(scope.ns) + " not found in project " + util::Quote(scope.project));
  }
  return *stage;
}

const Store::Secret* Store::FindLiveSecret(const Project& project, const Scope& scope, const std::string& name) {
  auto secrets = project.secrets.find({scope.env, scope.ns});
  if (secrets == project.secrets.end()) return nullptr;
  auto secret = secrets->second.find(name);
  // A tombstoned entry counts as missing, both for reads and for DeleteSecret.
  if (secret == secrets->second.end() || secret->second.deleted) return nullptr;
  return &secret->second;
}

SecretValues Store::ResolveIn(const Project& project, const Stage& stage, const std::string& ns) {
  SecretValues values;
  // insert_or_assign lets a later overlay replace earlier values, so the order of the calls below
  // sets precedence.
  auto overlay = [&](const std::string& env) {
    auto secrets = project.secrets.find({env, ns});
    if (secrets == project.secrets.end()) return;
    for (const auto& [name, secret] : secrets->second) {
      if (!secret.deleted) values.insert_or_assign(name, secret.value);
    }
  };
  // The parent is overlaid first and the stage itself second. Example: parent X=1, Y=2 and child
  // X=3 give X=3, Y=2. A tombstone in the child does not hide the parent's value, and a parentId
  // that names no stage is ignored.
  if (stage.parentId) {
    auto parent = std::ranges::find_if(project.stages, [&](const Stage& s) { return s.id == *stage.parentId; });
    if (parent != project.stages.end()) overlay(parent->name);
  }
  overlay(stage.name);
  return values;
}

util::OrderedJSON Store::ToJSON() const {
  util::OrderedJSON list = util::OrderedJSON::array();
  // Projects come out in slug order because projects_ is a map.
  for (const auto& [slug, project] : projects_) list.push_back(ProjectToJSON(slug, project));
  return list;
}

void Store::LoadJSON(const util::JSON& projects) {
  std::map<std::string, Project> loaded;
  // A null document loads as an empty store. projects_ is replaced only after every project has
  // parsed, so a throw leaves the current store as it was.
  if (!projects.is_null()) {
    if (!projects.is_array()) util::ThrowWrongType(projects, "projects", "array");
    // insert keeps the first of two projects that share a slug.
    for (const util::JSON& json : projects) loaded.insert(ProjectFromJSON(json));
  }
  projects_ = std::move(loaded);
}

util::OrderedJSON Store::ProjectToJSON(const std::string& slug, const Project& project) {
  util::OrderedJSON stages = util::OrderedJSON::array();
  for (const Stage& stage : project.stages) stages.push_back(devservice::ToJSON(stage));
  util::OrderedJSON namespaces = util::OrderedJSON::array();
  for (const Namespace& ns : project.namespaces) namespaces.push_back(devservice::ToJSON(ns));
  util::OrderedJSON secrets = util::OrderedJSON::array();
  // Tombstones are written with their version and deleted flag, so after a reload a re-created
  // secret continues the count.
  for (const auto& [scope, ofScope] : project.secrets) {
    for (const auto& [name, secret] : ofScope) {
      secrets.push_back({{"env", scope.first},
                         {"namespace", scope.second},
                         {"name", name},
                         {"value", secret.value},
                         {"version", secret.version},
                         {"createdAt", secret.createdAt},
                         {"deleted", secret.deleted}});
    }
  }
  return {{"slug", slug},
          {"name", project.name},
          {"stages", std::move(stages)},
          {"namespaces", std::move(namespaces)},
          {"secrets", std::move(secrets)}};
}

std::pair<std::string, Store::Project> Store::ProjectFromJSON(const util::JSON& json) {
  util::RequireObject(json, "project");
  Project project;
  project.name = util::GetString(json, "name");
  project.stages = util::GetList<Stage>(json, "stages", StageFromJSON);
  project.namespaces = util::GetList<Namespace>(json, "namespaces", NamespaceFromJSON);
  // A missing or null secrets field means no secrets. "deleted" may be absent and then reads as
  // false, but any value given must be a boolean.
  const util::JSON* secrets = util::FindField(json, "secrets");
  if (secrets != nullptr && !secrets->is_null()) {
    if (!secrets->is_array()) util::ThrowWrongType(*secrets, "secrets", "array");
    for (const util::JSON& entry : *secrets) {
      util::RequireObject(entry, "secret");
      const util::JSON* deleted = util::FindField(entry, "deleted");
      if (deleted != nullptr && !deleted->is_boolean()) util::ThrowWrongType(*deleted, "deleted", "bool");
      // A later entry with the same env, namespace and name overwrites an earlier one. Neither the
      // env nor the namespace is checked against the loaded stages and namespaces.
      project.secrets[{util::GetString(entry, "env"), util::GetString(entry, "namespace")}][util::GetString(
          entry, "name")] = {util::GetString(entry, "value"), util::GetInt64(entry, "version"),
                             util::GetString(entry, "createdAt"), deleted != nullptr && deleted->get<bool>()};
    }
  }
  return {util::GetString(json, "slug"), std::move(project)};
}

}  // namespace vorn::devservice
