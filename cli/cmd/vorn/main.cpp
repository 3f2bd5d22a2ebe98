#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/process.h"
#include "internal/cmdline/execute.h"
#include "internal/exec/spawn.h"
#include "internal/update/check.h"

namespace {

// `run --fallback-only` promises no network connection at all, the update check's included. The check starts
// before the command line is parsed, so the flag is looked for here; an argument of the command that `run`
// starts that looks the same costs no more than one skipped check.
bool NoConnectionAsked(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--fallback-only" || arg.starts_with("--fallback-only=");
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  exec::RememberInheritedDescriptors();
  cmd::GuardStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool updateCheck = !NoConnectionAsked(args) && update::CheckIsDue(build::kVersion);
  const bool checkBeside = updateCheck && update::CanRunBeside();
  if (checkBeside) update::StartCheck(build::kVersion, build::ReleaseBaseURL());

  const std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand();
  // Help, version and completion scripts are collected and written as one, so that a failed write is seen with
  // its reason.
  std::ostringstream treeOutput;
  root->SetOut(treeOutput);
  std::optional<std::string> failure;
  try {
    cmdline::Execute(*root, args);
    cmd::WriteTreeOutput(treeOutput.view());
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }

  if (updateCheck && !checkBeside) update::RunCheck(build::kVersion, build::ReleaseBaseURL());
  update::MaybePrintNotice(cmd::Report, build::kVersion);
  if (failure) {
    cmd::Report(*failure + "\n");
    cmd::ExitProcess(1);
  }
  cmd::ExitProcess(0);
}
