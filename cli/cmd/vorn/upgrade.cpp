#include <iostream>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "internal/updatecheck/check.h"
#include "internal/updatecheck/upgrade.h"

namespace vorn::cmd {

namespace {

void upgrade(bool checkOnly) {
  updatecheck::SuppressNotice();
  if (checkOnly) {
    updatecheck::CheckOnly(std::cerr);
    return;
  }
  updatecheck::Upgrade(build::kVersion, std::cerr);
  Report("\n");
}

}  // namespace

std::unique_ptr<Command> NewUpgradeCommand() {
  auto cmd = std::make_unique<Command>("upgrade", "upgrade the vorn CLI to the latest release");
  cmd->SetLong(
      "Download the latest vorn CLI binary from the public release bucket,\n"
      "verify its SHA256 checksum, and atomically replace the running binary.\n\n"
      "With --check, print the latest available version and exit without\n"
      "modifying the binary.");
  cmd->AddBoolFlag("check", '\0', "only fetch the latest version, don't upgrade");
  cmd->SetHandler([](Command& self, const Args&) { upgrade(self.BoolFlag("check")); });
  return cmd;
}

}  // namespace vorn::cmd
