#include "internal/upgrade/version_probe.h"

#include <sys/wait.h>

#include <vector>

#include "internal/exec/captured_run.h"
#include "internal/exec/run.h"
#include "internal/exec/spawn.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::upgrade {
namespace {

// Enough for the one line; a longer answer is wrong anyway and is not kept.
constexpr std::size_t kMaxAnswer = 4096;

// This process's environment with the update check of the probed program turned off.
std::vector<std::string> ProbeEnvironment() {
  std::vector<std::string> env;
  for (std::string& entry : exec::ProcessEnviron()) {
    if (!entry.starts_with("VORN_UPDATE_CHECK=")) env.push_back(std::move(entry));
  }
  env.emplace_back("VORN_UPDATE_CHECK=0");
  return env;
}

}  // namespace

void RequireVersion(const std::string& path, const update::Semver& version, std::chrono::milliseconds limit) {
  exec::CapturedRun run;
  try {
    run = exec::RunCaptured({path, "--version"}, ProbeEnvironment(), limit, kMaxAnswer);
  } catch (const exec::ProgramNotStarted& e) {
    throw Error(ErrnoText(e.Errno()));  // the caller names the program
  }
  if (!run.waitStatus) {
    throw Error("no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " seconds");
  }
  const int status = *run.waitStatus;
  if (WIFSIGNALED(status)) throw Error("it was ended by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) throw Error("--version exited with status " + std::to_string(WEXITSTATUS(status)));
  const std::string want = "vorn version " + version.String() + "\n";
  if (run.output != want) throw Error("--version printed " + util::Quote(run.output));
}

}  // namespace vorn::upgrade
