#pragma once

#include <optional>
#include <string>

#include "internal/exec/run.h"

namespace vorn::exec {

// What a command is started with besides the process environment.
struct SecretSet {
  EnvMap secrets;                 // as the service resolved them
  std::optional<EnvMap> overlay;  // the entries of the .env files; absent when no .env file is in play
  bool operator==(const SecretSet&) const = default;
};

// The names whose secret or overlay entry differs between two sets, each as "NAME changed", "NAME added" or
// "NAME removed", in byte order of the names and joined with ", "; empty when nothing differs. A name is quoted
// when it holds anything but letters, digits, "_", "." and "-", so that a hostile name cannot forge the line.
// Values never appear.
std::string DescribeChanges(const SecretSet& before, const SecretSet& after);

}  // namespace vorn::exec
