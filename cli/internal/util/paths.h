#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::util {

// Lexical path helpers with "/" as separator, in the manner of Go's path/filepath.

std::string CleanPath(std::string_view path);                  // "" -> ".", removes ., .., doubled slashes
std::string JoinPath(std::string_view a, std::string_view b);  // Clean(a + "/" + b); empty parts are skipped
std::string DirName(std::string_view path);                    // Clean of everything before the last slash
std::string BaseName(std::string_view path);                   // last element ("" -> ".", "/" -> "/")
std::string Getwd();                                           // throws SystemError("getwd", "", errno)
std::string AbsPath(std::string_view path);                    // Clean(Getwd()/path) for relative paths
// `path` with every symbolic link resolved, from the file system; nullopt when it does not resolve.
std::optional<std::string> RealPath(const std::string& path);
// The path of `target` relative to `base`, both absolute and clean; nullopt when it cannot be expressed.
std::optional<std::string> RelPath(std::string_view base, std::string_view target);
// $HOME; throws vorn::Error("$HOME is not defined") when unset or empty.
std::string HomeDir();
// `relative` inside ~/.vorn, where everything vorn keeps for a user lives (login, caches); throws as HomeDir.
std::string VornHomePath(std::string_view relative);

}  // namespace vorn::util
