#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cmd/vorn-dev-service/records.h"
#include "internal/util/json.h"
#include "internal/util/time.h"

namespace vorn::devservice {

// Where secrets live: a project, an environment (stage name) and a namespace; the empty namespace is the root
// scope.
struct Scope {
  std::string project;
  std::string env;
  std::string ns;
};

// The service's data: projects with their stages, namespaces and secrets. Failures are RequestError with the
// status to answer (400 invalid input, 404 unknown project/stage/namespace/secret, 409 duplicate).
//
// Rules the service applies:
// - a new project starts with the stages local, staging and production; a stage's id is "stg_" + its name;
// - a secret keeps the createdAt of its first version; setting it again raises the version; deleting it leaves
//   a tombstone, so a later set continues the version count (with a new createdAt);
// - resolving a variant stage yields its parent's secrets overlaid by the variant's own; a namespace yields only
//   its own secrets;
// - configs are derived: one per stage for the root scope and one per stage and namespace.
//
// Not thread-safe: the service guards it with a mutex.
class Store {
 public:
  explicit Store(util::Clock clock);

  void CreateProject(const std::string& slug, const std::string& name);

  const std::vector<Stage>& Stages(const std::string& project) const;
  // A top-level stage, or with `parent_id` a variant of the top-level stage with that id.
  Stage AddStage(const std::string& project, const std::string& name, const std::optional<std::string>& parentId);

  const std::vector<Namespace>& Namespaces(const std::string& project) const;
  Namespace AddNamespace(const std::string& project, const std::string& name, const std::string& pathGlob);
  // Removes the namespace and every secret stored in it.
  void DeleteNamespace(const std::string& project, const std::string& id);

  std::vector<Config> Configs(const std::string& project) const;

  std::vector<SecretInfo> ListSecrets(const Scope& scope) const;
  std::string GetSecret(const Scope& scope, const std::string& name) const;
  SecretInfo SetSecret(const Scope& scope, const std::string& name, const std::string& value);
  void DeleteSecret(const Scope& scope, const std::string& name);

  SecretValues Resolve(const Scope& scope) const;
  // One entry per requested namespace ("" for the root scope); names that are not registered are left out.
  std::map<std::string, SecretValues> ResolveBatch(const std::string& project, const std::string& env,
                                                   const std::vector<std::string>& namespaces) const;

  // The whole data as the state file holds it (a list of projects), and back; LoadJSON replaces everything and
  // throws vorn::Error when the document does not have that shape.
  util::OrderedJSON ToJSON() const;
  void LoadJSON(const util::JSON& projects);

 private:
  struct Secret {
    std::string value;
    std::int64_t version = 0;
    std::string createdAt;
    bool deleted = false;  // a tombstone: listed nowhere, its version count goes on
  };
  using SecretsOfScope = std::map<std::string, Secret>;  // by secret name
  using ScopeKey = std::pair<std::string, std::string>;  // env, namespace
  struct Project {
    std::string name;
    std::vector<Stage> stages;
    std::vector<Namespace> namespaces;
    std::map<ScopeKey, SecretsOfScope> secrets;
  };

  const Project& FindProject(const std::string& slug) const;
  Project& FindProject(const std::string& slug);
  // Checks that the scope's stage and namespace exist and returns the stage.
  static const Stage& CheckScope(const Project& project, const Scope& scope);
  static const Secret* FindLiveSecret(const Project& project, const Scope& scope, const std::string& name);
  static SecretValues ResolveIn(const Project& project, const Stage& stage, const std::string& ns);

  static util::OrderedJSON ProjectToJSON(const std::string& slug, const Project& project);
  static std::pair<std::string, Project> ProjectFromJSON(const util::JSON& json);

  util::Clock clock_;
  std::map<std::string, Project> projects_;  // by slug
};

}  // namespace vorn::devservice
