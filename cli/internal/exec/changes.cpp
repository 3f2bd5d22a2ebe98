/*
 * Describes how two secret sets differ, name by name, without showing any value. The names of both
 * sets, from their secrets and their overlays alike, are gathered in sorted order. For each name,
 * its pair of secret and overlay values before is compared with the pair after, and each differing
 * name is listed as added, removed or changed, separated by ", ".
 */
#include "internal/exec/changes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "internal/util/text.h"

namespace vorn::exec {
namespace {

// A name's secret and overlay value in one set; nothing where it has none.
using Value = std::optional<std::string_view>;
using Entry = std::pair<Value, Value>;

Value Lookup(const EnvMap& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? Value() : Value(found->second);
}

Entry EntryOf(const SecretSet& set, const std::string& name) {
  return {Lookup(set.secrets, name), set.overlay ? Lookup(*set.overlay, name) : Value()};
}

bool Present(const Entry& entry) { return entry.first || entry.second; }

void CollectNames(const SecretSet& set, std::set<std::string>& names) {
  for (const auto& entry : set.secrets) names.insert(entry.first);
  if (!set.overlay) return;
  for (const auto& entry : *set.overlay) names.insert(entry.first);
}

std::string PrintableName(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
  // An empty name, or one holding a blank or any other byte outside letters, digits, '_', '.' and
  // '-', is shown quoted.
  return plain ? name : util::Quote(name);
}

}  // namespace

std::string DescribeChanges(const SecretSet& before, const SecretSet& after) {
  std::set<std::string> names;
  CollectNames(before, names);
  CollectNames(after, names);
  std::string description;
  for (const std::string& name : names) {
    const Entry was = EntryOf(before, name);
    const Entry is = EntryOf(after, name);
    // A value that only moves between secrets and overlay still differs as a pair: (x, none)
    // against (none, x) gives " changed".
    if (was == is) continue;
    const char* how = !Present(was) ? " added" : !Present(is) ? " removed" : " changed";
    description += (description.empty() ? "" : ", ") + PrintableName(name) + how;
  }
  return description;
}

}  // namespace vorn::exec
