/*
 * Replaces the installed executable with a newer release. Upgrade compares the running version
 * with the latest published one, resolves the target, and checks that it is not packaged and that
 * its directory is writable. It then hands off to UpgradeTo, which downloads the platform archive
 * and the checksum list, compares the SHA-256 digests, extracts the executable and calls Install.
 * Install writes the executable to a temporary file beside the target, runs it to confirm the
 * expected version, and only then commits it over the target. Each Wrapped call prefixes its step
 * name to a failure, as in "download archive: …".
 */
#include "internal/upgrade/upgrade.h"

#include <chrono>

#include "internal/exec/remove_on_interrupt.h"
#include "internal/update/operations.h"
#include "internal/upgrade/archive.h"
#include "internal/upgrade/checksum.h"
#include "internal/upgrade/operations.h"
#include "internal/upgrade/version_probe.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/paths.h"
#include "internal/util/temp_file.h"

namespace vorn::upgrade {
namespace {

using update::Semver;

// 100 MiB (100 << 20). The size error derives the MiB figure from this constant by shifting.
constexpr std::size_t kMaxDownload = 104857600;
constexpr std::chrono::seconds kDownloadTimeout{60};

// A release that does not start here (an empty file, another platform's build, a truncated one) is never put in
// place of one that does.
constexpr std::chrono::seconds kProbeLimit{10};

void Install(std::string_view executable, const std::string& target, const Semver& version,
             const std::string& installCommand) {
  // Created in the target's own directory, so that committing it is a rename within that
  // directory.
  util::TempFile temp = Wrapped("create temp", [&] { return util::TempFile(target, ".vorn-upgrade-"); });
  // Guards the file from this point on, so an interrupt during the write, the probe or the swap
  // removes it.
  const exec::RemoveOnInterrupt cleanup(temp.Path());
  temp.Write(executable);
  temp.Chmod(0755);
  temp.Close();
  try {
    // The probe runs the temporary copy, so a release that fails it never reaches the target.
    RequireVersion(temp.Path(), version, kProbeLimit);
  } catch (const Error& e) {
    throw Error("new executable does not run: " + std::string(e.what()) + "; not upgrading", e);
  }
  try {
    temp.Commit();
  } catch (const Error& e) {
    throw Error("swap binary: " + std::string(e.what()) + ". re-run with appropriate privileges, or reinstall via " +
                    installCommand,
                e);
  }
}

}  // namespace

void Upgrade(std::string_view version, const Source& source, const util::LineSink& report) {
  // Text that is not a release version counts as a development build, and nothing is fetched for
  // it.
  auto running = update::ParseSemver(version);
  if (!running) {
    throw Error("you're on a development build (" + std::string(version) + "); install a tagged release first via " +
                source.installCommand);
  }
  Semver latest = Wrapped("fetch latest version", [&] { return update::Ops().fetchLatest(source.releaseURL); });
  // Only a strictly newer release proceeds. An equal or newer running version stops before the
  // target is even resolved.
  if (!running->Less(latest)) {
    report("already up to date (" + std::string(version) + ")\n");
    return;
  }
  const std::string target = Ops().resolveTarget();
  // The package and writability checks run here, before UpgradeTo checks the platform. So an
  // unsupported platform is reported only after the write probe has passed.
  CheckNotPackaged(target);
  const std::string dir = util::DirName(target);
  try {
    CheckWritable(dir);
  } catch (const Error& e) {
    throw Error("cannot upgrade: " + dir + " not writable. re-run with appropriate privileges, or reinstall via " +
                    source.installCommand,
                e);
  }
  UpgradeTo(source, target, {Ops().targetOS(), Ops().targetArchitecture()}, latest, report);
}

void UpgradeTo(const Source& source, const std::string& target, const Platform& platform, const Semver& version,
               const util::LineSink& report) {
  if (!SupportedPlatform(platform)) {
    throw Error("unsupported platform " + platform.os + "/" + platform.architecture + "; install manually via " +
                source.installCommand);
  }
  const std::string archiveName = "vorn_" + platform.os + "_" + platform.architecture + ".tar.gz";
  report("downloading " + archiveName + " (" + version.String() + ")...\n");
  client::HttpSession session;
  // Both downloads finish before the checksum list is read or any digest is computed.
  const std::string archive = Wrapped(
      "download archive", [&] { return Download(session, source.releaseURL + "/" + archiveName, "release archive"); });
  const std::string checksums = Wrapped(
      "download checksums", [&] { return Download(session, source.releaseURL + "/checksums.txt", "checksum list"); });
  // Looked up before the archive is hashed, so a list without the archive's line fails as a
  // missing entry whatever the archive holds.
  const std::string expected = LookupChecksum(checksums, archiveName);
  report("verifying checksum...\n");
  // A plain string comparison, so an upper-case digest in the list counts as a mismatch.
  if (SHA256Hex(archive) != expected) throw Error("checksum mismatch for " + archiveName + "; not upgrading");
  Install(Wrapped("extract", [&] { return ExtractVornBinary(archive); }), target, version, source.installCommand);
  report("upgraded to " + version.String() + "\n");
}

bool SupportedPlatform(const Platform& platform) {
  return (platform.os == "linux" || platform.os == "darwin") &&
         (platform.architecture == "amd64" || platform.architecture == "arm64");
}

std::string Download(client::HttpSession& session, const std::string& url, const std::string& what) {
  client::HttpRequest request;
  request.url = url;
  request.timeout = kDownloadTimeout;
  request.maxBody = kMaxDownload;
  client::HttpResponse response = session.Perform(request);
  // The status is checked first, so an error page over the size limit is reported by its status.
  if (response.status != 200) throw Error("GET " + url + ": status " + std::to_string(response.status));
  if (response.truncated) throw Error(what + " is larger than " + std::to_string(kMaxDownload >> 20) + " MiB");
  return std::move(response.body);
}

void CheckNotPackaged(const std::string& target) {
  if (util::Exists(util::JoinPath(util::DirName(target), kPackageMarker))) {
    throw Error("cannot upgrade: " + target +
                " belongs to a system package; upgrade it with the system package manager");
  }
}

void CheckWritable(const std::string& dir) {
  // Creating the probe file is the whole check: a failure throws, and the file is removed again as
  // this scope ends.
  util::TempFile probe(util::JoinPath(dir, "vorn"), ".vorn-upgrade-probe-");
}

}  // namespace vorn::upgrade
