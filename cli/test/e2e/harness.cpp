/*
 * Runs the built vorn binary in a throwaway home and work tree. The constructor makes both folders
 * and replaces `env` with HomeAndPath plus VORN_UPDATE_CHECK=0. The writer methods put
 * credentials, vorn.yaml and other files in place before a run. Start layers per-run options over
 * that state and launches the child, and Run is Start followed by Finish with a deadline of
 * `options.timeout` from now.
 */
#include "test/e2e/harness.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::test {

std::string VornBinary() { return VORN_BINARY; }

Sandbox::Sandbox() {
  std::filesystem::create_directories(Home());
  std::filesystem::create_directories(Work());
  // This assignment replaces the whole map, so only these variables reach vorn unless a test adds
  // more to `env` or to RunOptions::env.
  env = HomeAndPath(Home());
  env["VORN_UPDATE_CHECK"] = "0";
}

std::string Sandbox::WorkPath(const std::string& relative) const {
  // An empty path gives the work tree itself, with no trailing slash.
  return relative.empty() ? Work() : Work() + "/" + relative;
}

void Sandbox::WriteWorkFile(const std::string& relative, const std::string& text) const {
  const std::filesystem::path path = WorkPath(relative);
  // For a file at the top, the parent is the work tree, which the constructor has already made.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void Sandbox::Login(const std::string& apiURL, const std::string& token) {
  std::filesystem::create_directories(Home() + "/.vorn");
  // The expiry field is always written as 0.
  std::ofstream(Home() + "/.vorn/credentials")
      << R"({"api_url":")" << apiURL << R"(","access_token":")" << token << R"(","access_token_exp":0})";
}

void Sandbox::Repo(const std::string& project, const std::string& defaultEnv, const std::string& folder) const {
  std::string text = "project: " + project + "\n";
  // Without a default environment the line is left out entirely.
  if (!defaultEnv.empty()) text += "defaultEnv: " + defaultEnv + "\n";
  WriteWorkFile(folder.empty() ? "vorn.yaml" : folder + "/vorn.yaml", text);
}

Result Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  return Start(args, options).Finish(DeadlineIn(options.timeout));
}

ChildProcess Sandbox::Start(const std::vector<std::string>& args, const RunOptions& options) const {
  ChildOptions child;
  child.env = env;
  // Entries here override sandbox entries of the same name, but only for this one child.
  for (const auto& [name, value] : options.env) (*child.env)[name] = value;
  child.cwd = WorkPath(options.cwd);
  child.in = options.stdinFrom;
  // Absent text becomes empty input.
  child.input = options.stdinText.value_or("");
  child.out = options.stdoutTo;
  child.err = options.stderrTo;
  child.extraFds = options.extraFds;
  // The chosen binary becomes argv[0], and the test's arguments follow it.
  std::vector<std::string> argv{options.binary.empty() ? VornBinary() : options.binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(argv, child);
}

}  // namespace vorn::test
