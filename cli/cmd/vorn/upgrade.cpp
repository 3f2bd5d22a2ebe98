/*
 * Handles "vorn upgrade". With --check it only reports the latest release. Otherwise it passes the
 * running version, the release base URL and a manual install command to upgrade::Upgrade, which
 * reports through Report.
 */
#include <string>

#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "internal/update/check.h"
#include "internal/upgrade/upgrade.h"

namespace vorn::cmd {

namespace {

void RunUpgrade(bool checkOnly) {
  update::SuppressNotice();
  if (checkOnly) {
    update::ReportLatest(build::ReleaseBaseURL(), Report);
    return;
  }
  // What the messages tell a person to run instead; the tool itself never runs it.
  const std::string installCommand = std::string("curl -fsSL ") + build::kDefaultAPIURL + "/install.sh | bash";
  upgrade::Upgrade(build::kVersion, {build::ReleaseBaseURL(), installCommand}, Report);
  // Only a full upgrade gets this closing newline, because the --check path has already returned.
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
  cmd->SetHandler([](Command& self, const Args&) { RunUpgrade(self.BoolFlag("check")); });
  return cmd;
}

}  // namespace vorn::cmd
