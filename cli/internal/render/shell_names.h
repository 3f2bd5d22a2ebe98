#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::render {

// Why `export NAME=...` would break or change a shell that evaluates it, for the names that bash, zsh, dash, ksh,
// mksh or busybox sh set or read themselves (UID, PS1, path, ...); nothing for any other name.
std::optional<std::string> SpecialShellVariable(std::string_view name);

}  // namespace vorn::render
