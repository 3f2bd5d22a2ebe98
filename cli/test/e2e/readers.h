#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The programs that read fetch's output in the wild, run for real: python-dotenv and PyYAML (Debian's python3),
// Node's dotenv and yaml (from the folder scripts/bootstrap installs them into, at the versions
// cli/test/readers/package-lock.json pins), jq, `eval` in shells, and docker's CLI against a fake daemon. Each
// returns what it read; a reader that is missing or fails fails the test, naming scripts/bootstrap.
namespace vorn::test {

using Vars = std::map<std::string, std::string>;
// What a .env reader made of one text: a name standing without '=' has no value.
using DotenvReading = std::map<std::string, std::optional<std::string>>;

Vars ReadWithPythonDotenv(const std::string& file);
Vars ReadWithNodeDotenv(const std::string& file);
Vars ReadWithPyYAML(const std::string& file);
Vars ReadWithPythonJSON(const std::string& file);
Vars ReadWithNodeYAML(const std::string& file);
Vars ReadWithJq(const std::string& file);

// `eval "$(cat FILE)"` in the shell that `shell` starts (e.g. {"busybox", "sh"}), then the environment it exports.
Vars EvalInShell(const std::vector<std::string>& shell, const std::string& file);

// `docker create --env-file FILE` against a loopback daemon that records what the CLI sends: the Env list is
// exactly what docker's own parser made of the file.
Vars ReadWithDocker(const std::string& file);

// Each text read by itself as a whole .env file, one reader start for all of them.
std::vector<DotenvReading> ReadEachWithPythonDotenv(const std::vector<std::string>& texts);
std::vector<DotenvReading> ReadEachWithNodeDotenv(const std::vector<std::string>& texts);

}  // namespace vorn::test
