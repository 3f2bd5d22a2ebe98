#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test/support/child_process.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::test {

struct RunOptions {
  std::string cwd;                         // relative to the work tree; "" is its top
  std::map<std::string, std::string> env;  // added to (or replacing) the sandbox's variables
  std::optional<std::string> stdinText;    // standard input ends at once when absent
  // The standard streams; Piped ones hold stdinText and fill Result::out and Result::err.
  Stream stdinFrom = Piped{};
  Stream stdoutTo = Piped{};
  Stream stderrTo = Piped{};
  std::vector<std::pair<int, int>> extraFds;  // as ChildOptions::extraFds
  std::chrono::seconds timeout{20};           // Run kills vorn after this long
  std::string binary;                         // run instead of the built vorn when set, e.g. a copy of it
};

// A temporary HOME and work tree in which the built vorn binary runs with a small, known environment:
// HOME, PATH and VORN_UPDATE_CHECK=0 (no background requests unless a test asks for them).
class Sandbox {
 public:
  Sandbox();

  std::string Home() const { return dir_.Join("home"); }
  std::string Work() const { return dir_.Join("work"); }
  // Absolute path of `relative` inside the work tree.
  std::string WorkPath(const std::string& relative) const;

  // Writes ~/.vorn/credentials for `apiURL` with `token`.
  void Login(const std::string& apiURL, const std::string& token = "tok");
  // Writes `text` to `relative` inside the work tree, creating folders.
  void WriteWorkFile(const std::string& relative, const std::string& text) const;
  // Writes vorn.yaml at `folder` of the work tree.
  void Repo(const std::string& project, const std::string& defaultEnv = "", const std::string& folder = "") const;

  // Runs vorn in the work tree and waits for it to end.
  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // Starts vorn as Run does and leaves it running, e.g. for a test that signals it or reads as it goes.
  ChildProcess Start(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  // The sandbox's own variables; tests may change them for all later runs.
  std::map<std::string, std::string> env;

 private:
  TempDir dir_;
};

// Path of the built vorn binary.
std::string VornBinary();

}  // namespace vorn::test
