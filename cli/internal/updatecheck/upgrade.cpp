/*
 * Implements upgrading the running executable and the check-only query. Upgrade parses the running
 * version and fetches the latest. Only when that is newer does it resolve the target and refuse
 * packaged installs and unwritable directories. upgradeTo then downloads the platform archive and
 * the checksum list in one session and compares their SHA-256 before extracting. install writes
 * the binary to a temporary file, runs it to confirm its version, then commits it.
 */
#include "internal/updatecheck/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "build_config.h"
#include "internal/updatecheck/archive.h"
#include "internal/updatecheck/cache.h"
#include "internal/updatecheck/checksum.h"
#include "internal/updatecheck/operations.h"
#include "internal/updatecheck/version_probe.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/paths.h"
#include "internal/util/temp_file.h"

namespace vorn::updatecheck {
namespace {

// 104857600 bytes is 100 MiB, the per-download body cap; httpGet's error message prints it as
// kMaxDownload >> 20 = 100.
constexpr std::size_t kMaxDownload = 104857600;
// Each download gets 60 seconds, far more than the 2 seconds allowed for the VERSION fetch.
constexpr std::chrono::seconds kDownloadTimeout{60};

// What the messages tell a person to run instead; the tool itself never runs it.
std::string installCommand() { return std::string("curl -fsSL ") + build::kDefaultAPIURL + "/install.sh | bash"; }

// A release that does not start here (an empty file, another platform's build, a truncated one) is never put in
// place of one that does.
constexpr std::chrono::seconds kProbeLimit{10};

// Ordering guarantees the target is replaced only by a file that has been fully written, made
// executable, closed and has run successfully.
void install(std::string_view executable, const std::string& target, const Semver& version) {
  util::TempFile temp = Wrapped("create temp", [&] { return util::TempFile(target, ".vorn-upgrade-"); });
  // Lives until install returns, covering the window in which an interruption would leave the
  // temporary file behind.
  const RemoveOnInterrupt cleanup(temp.Path());
  temp.Write(executable);
  temp.Chmod(0755);
  // The file is closed before the probe because the probe executes it.
  temp.Close();
  try {
    // The probe must report exactly `version` within 10 seconds; an empty file, another platform's
    // build or a truncated one fails here.
    requireVersion(temp.Path(), version, kProbeLimit);
  } catch (const Error& e) {
    throw Error("new executable does not run: " + std::string(e.what()) + "; not upgrading", e);
  }
  try {
    // Commit is reached only after the probe passes, so on any earlier error the target is
    // untouched.
    temp.Commit();
  } catch (const Error& e) {
    throw Error("swap binary: " + std::string(e.what()) +
                    ". re-run with appropriate privileges, or reinstall via " + installCommand(),
                e);
  }
}

}  // namespace

void Upgrade(std::string_view version, std::ostream& out) {
  // An unparseable running version marks a development build, which is refused before any network
  // access.
  auto running = ParseSemver(version);
  if (!running) {
    throw Error("you're on a development build (" + std::string(version) + "); install a tagged release first via " +
                installCommand());
  }
  Semver latest = Wrapped("fetch latest version", [] { return Ops().fetchLatest(); });
  // Equal versions do not upgrade: running 1.4.0 with latest 1.4.0 prints "already up to date" and
  // downloads nothing.
  if (!running->Less(latest)) {
    out << "already up to date (" << version << ")\n";
    return;
  }
  // The resolved path is used so the file at the end of a symbolic link is replaced and the link
  // itself stays.
  const std::string target = Ops().resolveTarget();
  // The package-marker check comes first, so a packaged install is refused with the
  // package-manager advice rather than a permissions message.
  checkNotPackaged(target);
  const std::string dir = util::DirName(target);
  try {
    checkWritable(dir);
  } catch (const Error& e) {
    throw Error("cannot upgrade: " + dir + " not writable. re-run with appropriate privileges, or reinstall via " +
                    installCommand(),
                e);
  }
  upgradeTo(build::kReleaseBaseURL, target, Ops().targetOS(), Ops().targetArch(), out, latest);
}

void CheckOnly(std::ostream& out) {
  // A fetch failure propagates to the caller; only a failure to save the cache is ignored.
  Semver latest = Ops().fetchLatest();
  try {
    saveCache(cacheRecordNow(latest.String()));
  } catch (const Error&) {
    // The cache only feeds the notice; --check reports the version regardless.
  }
  out << "latest: " << latest.String() << "\n";
}

void upgradeTo(const std::string& base_url, const std::string& target, const std::string& os,
               const std::string& arch, std::ostream& out, const Semver& version) {
  // Rejected before any download, so an unknown platform costs no network traffic.
  if (!supportedPlatform(os, arch)) {
    throw Error("unsupported platform " + os + "/" + arch + "; install manually via " + installCommand());
  }
  // For linux and arm64 this is "vorn_linux_arm64.tar.gz"; the same name keys the checksum lookup.
  const std::string archive_name = "vorn_" + os + "_" + arch + ".tar.gz";
  out << "downloading " << archive_name << " (" << version.String() << ")...\n";
  client::HttpSession session;
  const std::string archive =
      Wrapped("download archive", [&] { return httpGet(session, base_url + "/" + archive_name, "release archive"); });
  const std::string checksums =
      Wrapped("download checksums", [&] { return httpGet(session, base_url + "/checksums.txt", "checksum list"); });
  // The expected digest is found before printing "verifying", so a missing entry fails before that
  // line appears.
  const std::string expected = lookupChecksum(checksums, archive_name);
  out << "verifying checksum...\n";
  // Extraction and install happen only after the archive's hex SHA-256 equals the listed one.
  if (sha256Hex(archive) != expected) throw Error("checksum mismatch for " + archive_name + "; not upgrading");
  install(Wrapped("extract", [&] { return extractVornBinary(archive); }), target, version);
  out << "upgraded to " << version.String() << "\n";
}

bool supportedPlatform(std::string_view os, std::string_view arch) {
  return (os == "linux" || os == "darwin") && (arch == "amd64" || arch == "arm64");
}

std::string httpGet(client::HttpSession& session, const std::string& url, const std::string& what) {
  client::HttpRequest request;
  request.url = url;
  request.timeout = kDownloadTimeout;
  request.max_body = kMaxDownload;
  client::HttpResponse response = session.Perform(request);
  // The status is checked before truncation, so an error page is reported by its status, not its
  // size.
  if (response.status != 200) throw Error("GET " + url + ": status " + std::to_string(response.status));
  if (response.truncated) throw Error(what + " is larger than " + std::to_string(kMaxDownload >> 20) + " MiB");
  return std::move(response.body);
}

void checkNotPackaged(const std::string& target) {
  // A marker file beside the executable means the install belongs to a system package manager.
  if (util::Exists(util::JoinPath(util::DirName(target), kPackageMarker))) {
    throw Error("cannot upgrade: " + target +
                " belongs to a system package; upgrade it with the system package manager");
  }
}

void checkWritable(const std::string& dir) {
  // Writability is tested by actually creating a probe file in `dir`; the constructor throwing is
  // the failure signal, and the object goes out of scope at once.
  util::TempFile probe(util::JoinPath(dir, "vorn"), ".vorn-upgrade-probe-");
}

}  // namespace vorn::updatecheck
