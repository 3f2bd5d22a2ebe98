/*
 * Builds the documents that --json prints from client records. Each builder wraps its list in an
 * object keyed by the kind of record, so the output reads {"namespaces": [...]}. Lists go through
 * ArrayOf so that an empty vector still prints []. The root scope prints as null in every
 * "namespace" field, whether it arrives as an empty optional or as an empty string.
 */
#include "cmd/vorn/jsonout.h"

#include "cmd/vorn/stages.h"

namespace vorn::cmd {

namespace {

using util::OrderedJSON;

// The root scope is written as null, a namespace as its name.
OrderedJSON NamespaceOrNull(const std::optional<std::string>& ns) {
  // An engaged optional holding "" prints as "", not null; only an absent one is the root.
  return ns ? OrderedJSON(*ns) : OrderedJSON(nullptr);
}

// For scopes passed as plain strings, "" is the root and prints null; "api" prints "api".
OrderedJSON ScopeNamespace(const std::string& ns) { return ns.empty() ? OrderedJSON(nullptr) : OrderedJSON(ns); }

// Starts from an explicit array, because an OrderedJSON that never had an element pushed onto it
// would not print as [].
template <class T, class Convert>
OrderedJSON ArrayOf(const std::vector<T>& items, Convert convert) {
  OrderedJSON list = OrderedJSON::array();
  for (const T& item : items) list.push_back(convert(item));
  return list;
}

}  // namespace

OrderedJSON StagesJSON(const std::vector<client::Stage>& stages) {
  OrderedJSON list = OrderedJSON::array();
  // StageOutline orders the stages; each entry holds pointers into `stages`, so the vector must
  // outlive the loop.
  for (const OutlineEntry& entry : StageOutline(stages)) {
    const auto child = [](const client::Stage* v) { return OrderedJSON{{"id", v->ID}, {"name", v->Name}}; };
    list.push_back(
        {{"id", entry.stage->ID}, {"name", entry.stage->Name}, {"variants", ArrayOf(entry.variants, child)}});
  }
  return {{"stages", std::move(list)}};
}

OrderedJSON NamespacesJSON(const std::vector<client::Namespace>& namespaces) {
  return {{"namespaces", ArrayOf(namespaces, [](const client::Namespace& n) {
             return OrderedJSON{{"id", n.ID}, {"name", n.Name}, {"pathGlob", n.PathGlob}};
           })}};
}

OrderedJSON ConfigsJSON(const std::vector<client::Config>& configs) {
  return {{"configs", ArrayOf(configs, [](const client::Config& c) {
             return OrderedJSON{{"id", c.ID}, {"env", c.Env}, {"namespace", NamespaceOrNull(c.Namespace)}};
           })}};
}

OrderedJSON SecretsListPayload(const std::string& project, const std::string& env, const std::string& ns,
                               const std::vector<client::Secret>& secrets) {
  return {
      {"project", project},
      {"env", env},
      {"namespace", ScopeNamespace(ns)},
      {"secrets", ArrayOf(secrets, [](const client::Secret& s) {
         // createdAt goes out as RFC 3339 text rather than as the raw time value.
         return OrderedJSON{{"name", s.Name}, {"version", s.Version}, {"createdAt", util::FormatRFC3339(s.CreatedAt)}};
       })}};
}

OrderedJSON SecretGetPayload(const std::string& project, const std::string& env, const std::string& ns,
                             const std::string& name, const std::string& value) {
  return {{"project", project}, {"env", env}, {"namespace", ScopeNamespace(ns)}, {"name", name}, {"value", value}};
}

}  // namespace vorn::cmd
