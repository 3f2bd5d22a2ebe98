#include <exception>
#include <new>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/process.h"
#include "internal/cmdline/execute.h"
#include "internal/exec/spawn.h"
#include "internal/updatecheck/check.h"

int main(int argc, char** argv) {
  using namespace vorn;
  exec::RememberInheritedDescriptors();
  cmd::GuardStandardStreams();
  updatecheck::Spawn(build::kVersion);

  const std::unique_ptr<cmdline::Command> root = cmd::newRootCmd();
  std::optional<std::string> failure;
  try {
    cmdline::Execute(*root, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }

  updatecheck::MaybePrintNotice(std::cerr, build::kVersion);
  if (failure) {
    cmd::Report(*failure + "\n");
    cmd::ExitProcess(1);
  }
  cmd::ExitProcess(0);
}
