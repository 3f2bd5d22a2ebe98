/*
 * Tests the upgrade flow against real files in a temporary directory and a loopback fake server.
 * UpgradeToTest builds a release with the system tar and sha256sum and publishes the archive and
 * checksum list under /latest. It also plants an old shell-script executable with mode 0700, so
 * each test can check the target's content, its mode and any leftover temporary files after
 * UpgradeTo. UpgradeTest replaces the version fetch, target resolution and platform operations, so
 * that it can drive the checks Upgrade makes before any download.
 */
#include "internal/upgrade/upgrade.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/update/fetch.h"
#include "internal/update/operations.h"
#include "internal/update/test_fixture.h"
#include "internal/upgrade/checksum.h"
#include "internal/upgrade/operations.h"
#include "internal/util/files.h"
#include "test/support/error_text.h"
#include "test/support/fake_server.h"
#include "test/support/temp_dir.h"

namespace vorn::upgrade {
namespace {

using update::Semver;

// Appears only inside expected messages; no test runs it.
const std::string kInstall = "curl -fsSL https://api.test/install.sh | bash";
const std::string kArchive = "vorn_linux_amd64.tar.gz";

// Names in `dir` that start with ".vorn-upgrade".
std::vector<std::string> Leftovers(const std::string& dir) {
  // The upgrade's temporary files and the write probe's files share this prefix, so one scan finds
  // either kind.
  std::vector<std::string> names;
  // The unique_ptr closes the directory stream on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
  if (!stream) {
    ADD_FAILURE() << "opendir " << dir;
    return names;
  }
  while (dirent* entry = readdir(stream.get())) {
    if (std::string_view(entry->d_name).starts_with(".vorn-upgrade")) names.emplace_back(entry->d_name);
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

// The update check's fixture (its operations put back, reported lines collected), and the upgrade's operations
// put back after each test too.
class UpgradeFixture : public update::UpdateCheckTest {
 protected:
  // Resetting to a default Operations also drops the lambdas that capture this test object.
  ~UpgradeFixture() override { Ops() = Operations{}; }
};

// A release bucket on a loopback server: the archive made by the system's tar, the list by sha256sum.
class UpgradeToTest : public UpgradeFixture {
 protected:
  UpgradeToTest() {
    util::MkdirAll(work_.Join("release"), 0755);
    util::WriteFile(work_.Join("release/vorn"), kNewBinary, 0755);
    // sha256sum runs in work_ and is given the bare archive name, so the checksum line names the
    // archive without a directory.
    Shell("cd release && tar czf ../" + kArchive + " vorn && cd .. && sha256sum " + kArchive + " > checksums.txt");
    Publish(util::ReadFile(work_.Join(kArchive)), util::ReadFile(work_.Join("checksums.txt")));
    util::MkdirAll(Bin(), 0755);
    // Mode 0700 differs from the release's 0755, so a successful install shows in the mode, and an
    // untouched target keeps 0700.
    util::WriteFile(Target(), kOldBinary, 0700);
  }

  void Shell(const std::string& command) {
    // Each command starts in work_, so the relative paths in it resolve there.
    ASSERT_EQ(std::system(("cd '" + work_.Path() + "' && " + command).c_str()), 0) << command;
  }
  void Publish(const std::string& archive, const std::string& checksums) {
    // The test cases republish over these same paths, and each case expects its own reply.
    server_.On("GET", "/latest/" + kArchive, test::Reply{200, archive, {}, {}});
    server_.On("GET", "/latest/checksums.txt", test::Reply{200, checksums, {}, {}});
  }
  std::string Bin() const { return work_.Join("bin"); }
  std::string Target() const { return work_.Join("bin/vorn"); }
  Source ReleaseSource() const { return {server_.BaseURL() + "/latest", kInstall}; }

  // Runs UpgradeTo for linux/amd64 and 0.11.0; returns the error text, "" on success.
  std::string UpgradeError(const std::string& path) {
    // 0.11.0 is the version kNewBinary prints, so the probe of a correct release passes.
    return test::ErrorText([&] { UpgradeTo(ReleaseSource(), path, {"linux", "amd64"}, {0, 11, 0}, Collect()); });
  }

  // The target is exactly as it was and nothing was left behind.
  void ExpectUntouched() {
    EXPECT_EQ(util::ReadFile(Target()), kOldBinary);
    EXPECT_EQ(ModeOf(Target()), 0700u);
    EXPECT_EQ(Leftovers(Bin()), std::vector<std::string>{});
  }

  const std::string kOldBinary = "#!/bin/sh\necho old\n";
  // Prints the version line the probe expects for 0.11.0.
  const std::string kNewBinary = "#!/bin/sh\necho 'vorn version 0.11.0'\n";
  test::TempDir work_;
  test::FakeServer server_;
};

TEST_F(UpgradeToTest, ReplacesTheTarget) {
  EXPECT_EQ(UpgradeError(Target()), "");
  EXPECT_EQ(reported_, "downloading vorn_linux_amd64.tar.gz (0.11.0)...\nverifying checksum...\nupgraded to 0.11.0\n");
  EXPECT_EQ(util::ReadFile(Target()), kNewBinary);
  EXPECT_EQ(ModeOf(Target()), 0755u);
  EXPECT_EQ(Leftovers(Bin()), std::vector<std::string>{});
  auto requests = server_.Requests();
  // Exactly two requests are expected: the archive first, then the checksum list, in the order
  // UpgradeTo makes them.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/latest/" + kArchive);
  EXPECT_EQ(requests[1].path, "/latest/checksums.txt");
}

TEST_F(UpgradeToTest, ALinkToTheExecutableStaysALink) {
  const std::string link = work_.Join("link-to-vorn");
  ASSERT_EQ(symlink(Target().c_str(), link.c_str()), 0);
  // UpgradeTo gets the resolved path, so the rename replaces the file the link points to and the
  // link itself survives.
  const std::string resolved = ResolveLinks(link);
  EXPECT_EQ(resolved, ResolveLinks(Target()));
  EXPECT_EQ(UpgradeError(resolved), "");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(util::ReadFile(link), kNewBinary);
  EXPECT_EQ(ModeOf(Target()), 0755u);
  // A path that does not exist comes back unchanged rather than failing.
  EXPECT_EQ(ResolveLinks(work_.Join("missing")), work_.Join("missing"));
}

TEST_F(UpgradeToTest, FailuresLeaveTheTargetUntouched) {
  const std::string archive = util::ReadFile(work_.Join(kArchive));
  const std::string sum = SHA256Hex(archive);
  std::string upper = sum;
  // The right digest in upper-case hex, which still fails the comparison.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  util::WriteFile(work_.Join("release/README"), "no executable here", 0644);
  Shell("cd release && tar czf ../empty.tgz README");
  const std::string noEntry = util::ReadFile(work_.Join("empty.tgz"));
  const std::string mismatch = "checksum mismatch for vorn_linux_amd64.tar.gz; not upgrading";
  struct Case {
    std::string description;
    std::string archive;
    std::string checksums;
    std::string error;
  };
  // The cut archive is checked against the digest of the full one, so it fails before extraction.
  // A "./" before the name or a list that is not text finds no line. The " *" separator is
  // accepted, so the empty archive's failure comes from extraction.
  const Case cases[] = {
      {"wrong digest", archive, SHA256Hex("other") + "  " + kArchive + "\n", mismatch},
      {"upper-case digest", archive, upper + "  " + kArchive + "\n", mismatch},
      {"archive cut in transit", archive.substr(0, archive.size() - 10), sum + "  " + kArchive + "\n", mismatch},
      {"no line for the archive", archive, sum + "  ./" + kArchive + "\n",
       "no checksum entry for vorn_linux_amd64.tar.gz"},
      {"checksum list not text", archive, archive, "no checksum entry for vorn_linux_amd64.tar.gz"},
      {"no vorn entry", noEntry, SHA256Hex(noEntry) + " *" + kArchive + "\n", "extract: archive has no 'vorn' entry"},
      {"not gzip", "plain text", SHA256Hex("plain text") + "  " + kArchive + "\n", "extract: gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Publish(c.archive, c.checksums);
    EXPECT_EQ(UpgradeError(Target()), c.error);
    ExpectUntouched();
  }
}

TEST_F(UpgradeToTest, AReleaseThatDoesNotAnswerItsVersionIsNotInstalled) {
  struct Case {
    std::string executable;
    std::string error;
  };
  // An empty file cannot be executed. A script that prints an older version fails the version
  // match, with its output quoted in the error.
  const Case cases[] = {
      {"", "new executable does not run: exec format error; not upgrading"},
      {"#!/bin/sh\necho 'vorn version 0.10.0'\n",
       "new executable does not run: --version printed \"vorn version 0.10.0\\n\"; not upgrading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // The archive and checksums are rebuilt for each executable, so the checksum passes and the
    // version probe is what fails.
    util::WriteFile(work_.Join("release/vorn"), c.executable, 0755);
    Shell("cd release && tar czf ../" + kArchive + " vorn && cd .. && sha256sum " + kArchive + " > checksums.txt");
    Publish(util::ReadFile(work_.Join(kArchive)), util::ReadFile(work_.Join("checksums.txt")));
    EXPECT_EQ(UpgradeError(Target()), c.error);
    ExpectUntouched();
  }
}

TEST_F(UpgradeToTest, DownloadFailures) {
  // At first only the checksum list fails. Once the archive fails too, the error names the
  // archive, because it is downloaded first.
  server_.On("GET", "/latest/checksums.txt", test::Reply{404, "no", {}, {}});
  EXPECT_EQ(UpgradeError(Target()),
            "download checksums: GET " + ReleaseSource().releaseURL + "/checksums.txt: status 404");
  server_.On("GET", "/latest/" + kArchive, test::Reply{500, "", {}, {}});
  EXPECT_EQ(UpgradeError(Target()),
            "download archive: GET " + ReleaseSource().releaseURL + "/" + kArchive + ": status 500");
  ExpectUntouched();
}

TEST_F(UpgradeToTest, AnArchiveCutAtTheSizeLimitIsNamedSo) {
  // The endless body stops at the size limit and is reported as too large, not by its status.
  server_.On("GET", "/latest/" + kArchive, test::Reply::Endless(200, "", std::string(64 * 1024, 'x')));
  EXPECT_EQ(UpgradeError(Target()), "download archive: release archive is larger than 100 MiB");
  ExpectUntouched();
}

TEST_F(UpgradeToTest, BothDownloadsFinishBeforeAnyCheck) {
  // Extraction of "not an archive" would fail, but the empty list fails the lookup first: after
  // both requests and before the verifying line.
  Publish("not an archive", "");
  EXPECT_EQ(UpgradeError(Target()), "no checksum entry for vorn_linux_amd64.tar.gz");
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(reported_, "downloading vorn_linux_amd64.tar.gz (0.11.0)...\n");
}

TEST_F(UpgradeToTest, UnsupportedPlatformDownloadsNothing) {
  EXPECT_EQ(test::ErrorText([&] {
              UpgradeTo(ReleaseSource(), Target(), {"windows", "amd64"}, {0, 11, 0}, Collect());
            }),
            "unsupported platform windows/amd64; install manually via " + kInstall);
  EXPECT_EQ(test::ErrorText([&] {
              UpgradeTo(ReleaseSource(), Target(), {"linux", "riscv64"}, {0, 11, 0}, Collect());
            }),
            "unsupported platform linux/riscv64; install manually via " + kInstall);
  // The platform check comes before any request and before any report.
  EXPECT_EQ(server_.Requests().size(), 0u);
  EXPECT_EQ(reported_, "");
}

TEST_F(UpgradeToTest, TemporaryFileIsRemovedWhenTheSwapFails) {
  const std::string inTheWay = work_.Join("bin/vorn-dir");
  // A non-empty directory at the target path makes the final rename fail after the probe has
  // passed.
  util::MkdirAll(inTheWay + "/occupied", 0755);
  const std::string error = UpgradeError(inTheWay);
  // Only the start of the temporary name is compared; the rest of the file name varies from run to
  // run.
  EXPECT_TRUE(error.starts_with("swap binary: rename " + Bin() + "/.vorn-upgrade-")) << error;
  EXPECT_TRUE(error.ends_with(". re-run with appropriate privileges, or reinstall via " + kInstall)) << error;
  ExpectUntouched();

  // A missing directory fails at the very first step of Install, and the message shows the
  // temporary name pattern.
  EXPECT_EQ(UpgradeError(work_.Join("nowhere/vorn")),
            "create temp: open " + work_.Join("nowhere") + "/.vorn-upgrade-*: no such file or directory");
}

TEST_F(UpgradeToTest, InstallsWhatTheReleaseScriptWrites) {
  const Platform host{TargetOS(), TargetArchitecture()};
  if (!SupportedPlatform(host)) GTEST_SKIP() << "no release for this host";
  // The release script named by VORN_RELEASE_SCRIPT writes into bucket/, and its files are served
  // unchanged.
  Shell(std::string(VORN_RELEASE_SCRIPT) + " --version 0.11.0 --binary release/vorn bucket 2>/dev/null");
  const std::string archive = "vorn_" + host.os + "_" + host.architecture + ".tar.gz";
  for (const std::string& name : {std::string("VERSION"), std::string("checksums.txt"), archive}) {
    server_.On("GET", "/latest/" + name, test::Reply{200, util::ReadFile(work_.Join("bucket/" + name)), {}, {}});
  }

  const std::string versionURL = ReleaseSource().releaseURL + "/VERSION";
  // Also checks that the VERSION file the script writes parses back as the released version.
  EXPECT_EQ(update::FetchLatestVersion(versionURL, std::chrono::seconds(10)), (Semver{0, 11, 0}));
  EXPECT_EQ(test::ErrorText([&] { UpgradeTo(ReleaseSource(), Target(), host, {0, 11, 0}, Collect()); }), "");
  EXPECT_EQ(util::ReadFile(Target()), kNewBinary);
  EXPECT_EQ(ModeOf(Target()), 0755u);
}

// Upgrade with its surroundings replaced: every path up to the download.
class UpgradeTest : public UpgradeFixture {
 protected:
  UpgradeTest() {
    util::MkdirAll(dir_.Join("bin"), 0755);
    // The fake checks that it gets the source's URL and counts its calls. Its 0.11.0 is newer than
    // the 0.10.0 the tests pass.
    update::Ops().fetchLatest = [this](const std::string& releaseURL) {
      EXPECT_EQ(releaseURL, kReleaseURL);
      ++fetches_;
      return Semver{0, 11, 0};
    };
    Ops().resolveTarget = [this] {
      ++resolves_;
      return dir_.Join("bin/vorn");
    };
    // An unsupported platform, so any test that passes the write probe stops in UpgradeTo before
    // downloading.
    Ops().targetOS = [] { return std::string("plan9"); };
    Ops().targetArchitecture = [] { return std::string("mips"); };
  }

  std::string UpgradeError(const std::string& version) {
    return test::ErrorText([&] { Upgrade(version, {kReleaseURL, kInstall}, Collect()); });
  }

  static constexpr char kReleaseURL[] = "https://releases.test/latest";
  test::TempDir dir_;
  int fetches_ = 0;
  int resolves_ = 0;
};

TEST_F(UpgradeTest, DevelopmentBuildAsksNothing) {
  EXPECT_EQ(UpgradeError("dev"), "you're on a development build (dev); install a tagged release first via " + kInstall);
  // A development build never reaches the version fetch.
  EXPECT_EQ(fetches_, 0);
}

TEST_F(UpgradeTest, UpToDateStopsBeforeTheTarget) {
  // Surrounding whitespace still parses, and the message echoes the text exactly as given.
  for (const char* version : {"0.11.0", "0.12.0", " 0.11.0\n"}) {
    reported_.clear();
    EXPECT_EQ(UpgradeError(version), "");
    EXPECT_EQ(reported_, std::string("already up to date (") + version + ")\n");
  }
  EXPECT_EQ(resolves_, 0);
}

TEST_F(UpgradeTest, FetchFailureIsWrapped) {
  update::Ops().fetchLatest = [](const std::string&) -> Semver { throw Error("fetch https://x/VERSION: status 503"); };
  EXPECT_EQ(UpgradeError("0.10.0"), "fetch latest version: fetch https://x/VERSION: status 503");
}

TEST_F(UpgradeTest, PlatformIsCheckedAfterTheWriteProbe) {
  EXPECT_EQ(UpgradeError("0.10.0"), "unsupported platform plan9/mips; install manually via " + kInstall);
  // The probe file is gone even though the upgrade fails afterwards.
  EXPECT_EQ(Leftovers(dir_.Join("bin")), std::vector<std::string>{});

  Ops().resolveTarget = [this] { return dir_.Join("missing/vorn"); };
  EXPECT_EQ(UpgradeError("0.10.0"), "cannot upgrade: " + dir_.Join("missing") +
                                        " not writable. re-run with appropriate privileges, or reinstall via " +
                                        kInstall);
  // An error from resolving the target passes through without a prefix.
  Ops().resolveTarget = []() -> std::string { throw SystemError("readlink", "/proc/self/exe", ENOENT); };
  EXPECT_EQ(UpgradeError("0.10.0"), "readlink /proc/self/exe: no such file or directory");
  EXPECT_EQ(reported_, "");
}

TEST_F(UpgradeTest, APackagedExecutableIsLeftToItsPackageManager) {
  // Only the marker's existence counts; an empty file is enough.
  util::WriteFile(dir_.Join("bin/.vorn-package"), "", 0644);
  EXPECT_EQ(UpgradeError("0.10.0"), "cannot upgrade: " + dir_.Join("bin/vorn") +
                                        " belongs to a system package; upgrade it with the system package manager");
  EXPECT_EQ(Leftovers(dir_.Join("bin")), std::vector<std::string>{});
  EXPECT_EQ(reported_, "");
}

TEST_F(UpgradeTest, ReadOnlyDirectoryIsReportedWithoutLeftovers) {
  // Directory permissions do not stop root, so the probe would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::string bin = dir_.Join("bin");
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  EXPECT_EQ(
      UpgradeError("0.10.0"),
      "cannot upgrade: " + bin + " not writable. re-run with appropriate privileges, or reinstall via " + kInstall);
  // Write permission is put back before the leftover check.
  chmod(bin.c_str(), 0755);
  EXPECT_EQ(Leftovers(bin), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::upgrade
