// Self-update end to end: vorn-release-test (vorn reading its release bucket's URL from VORN_TEST_RELEASE_URL) upgrades
// copies of itself from a release folder made by scripts/release, and the update notice around commands.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test/e2e/dev_service.h"
#include "test/e2e/harness.h"
#include "test/support/child_process.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Where vorn-release-test, and only that build, takes its release folder from; each test serves its own bucket on
// a free port.
constexpr char kReleaseURLVariable[] = "VORN_TEST_RELEASE_URL";
constexpr char kNotice[] = "vorn: 0.11.0 available (you have 0.10.0). run `vorn upgrade` to update.\n";
constexpr char kNotLoggedIn[] = "not logged in (run `vorn login`)\n";

// The archive the release step makes on this host, e.g. vorn_linux_amd64.tar.gz.
std::string HostArchive() {
#if defined(__APPLE__)
  const std::string os = "darwin";
#else
  const std::string os = "linux";
#endif
#if defined(__aarch64__)
  const std::string arch = "arm64";
#else
  const std::string arch = "amd64";
#endif
  return "vorn_" + os + "_" + arch + ".tar.gz";
}

constexpr auto kRunLimit = std::chrono::seconds(20);

// Runs the executable at `binary` the way Sandbox::Run runs vorn (in the work tree, with the sandbox's variables
// plus `env`, both outputs collected) to its end, killed after kRunLimit.
Result RunBinary(const Sandbox& sandbox, const std::string& binary, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
  RunOptions options;
  options.binary = binary;
  options.env = env;
  options.timeout = kRunLimit;
  return sandbox.Run(args, options);
}

// Runs `argv` with this process's environment in `cwd` to its end.
Result RunTool(const std::vector<std::string>& argv, const std::string& cwd = "") {
  ChildOptions options;
  options.cwd = cwd;
  options.err = Piped{};
  return ChildProcess(argv, options).Finish(DeadlineIn(kRunLimit));
}

void Shell(const std::string& script, const std::string& cwd) {
  const Result r = RunTool({"sh", "-c", script}, cwd);
  ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Names of upgrade temporaries (".vorn-upgrade-*", the probe included) left in `dir`.
std::vector<std::string> UpgradeLeftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".vorn-upgrade-")) names.push_back(name);
  }
  return names;
}

// ~/.vorn/cache/update-check.json recording `latest`, checked just now.
void RecordLatest(const Sandbox& sandbox, const std::string& latest) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char checkedAt[32];
  std::strftime(checkedAt, sizeof checkedAt, "%Y-%m-%dT%H:%M:%SZ", &utc);
  WriteFile(sandbox.Home() + "/.vorn/cache/update-check.json",
            R"({"latest":")" + latest + R"(","checked_at":")" + checkedAt + R"("})");
}

// A user logged in to a fake API, in repository shop (default env dev) whose scope holds no secrets.
struct EmptyScope {
  EmptyScope() {
    api.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    api.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{}})"));
    sandbox.Login(api.BaseURL());
    sandbox.Repo("shop", "dev");
  }
  FakeServer api;
  Sandbox sandbox;
};
constexpr char kResolvedEmptyScope[] = "vorn: resolved shop / dev (0 secrets)\n";

// A bucket that takes connections on a free loopback port and never answers: the kernel completes the handshake for the
// listen queue, and an accepted connection is held open without a word.
class SilentBucket {
 public:
  SilentBucket() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 16) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest";
  }

  // The release folder's URL, for vorn-release-test.
  const std::string& URL() const { return url_; }

  // Waits for a client and takes its connection; false when none came by the deadline.
  bool AwaitClient(Deadline deadline) {
    pollfd ready{socket_.get(), POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Deadline::clock::now());
      if (left.count() <= 0) return false;
      if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) break;
    }
    clients_.emplace_back(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return clients_.back().get() >= 0;
  }

 private:
  UniqueFd socket_;
  std::string url_;
  std::vector<UniqueFd> clients_;
};

// A release folder made by scripts/release and served as the bucket, and copies of vorn-release-test (0.10.0)
// to upgrade from it. The released "executable" is a small script, so the installed bytes show what was taken.
class UpgradeTest : public ::testing::Test {
 protected:
  static constexpr char kNewRelease[] = "#!/bin/sh\necho 'vorn version 0.11.0'\n";

  // Publishes `version` with `executable` and serves the folder as the sandbox's release bucket.
  void Publish(const std::string& version, const std::string& executable = kNewRelease) {
    const std::string binary = staging_.Join("vorn");
    WriteFile(binary, executable);
    fs::permissions(binary, fs::perms(0755));
    const Result r = RunTool({VORN_RELEASE_SCRIPT, "--version", version, "--binary", binary, Release()});
    ASSERT_EQ(r.status, 0) << r.err;
    bucket_.emplace(std::vector<std::string>{"--release-dir", Release()});
    sandbox_.env[kReleaseURLVariable] = bucket_->URL() + "/latest";
  }

  std::string Release() const { return staging_.Join("release"); }

  // A copy of vorn-release-test at `relative` in the work tree, with `mode`.
  std::string Install(const std::string& relative, fs::perms mode = fs::perms(0755)) const {
    const std::string path = sandbox_.WorkPath(relative);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(VORN_RELEASE_TEST_BINARY, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, mode);
    return path;
  }

  // The first line of an upgrade to 0.11.0, and all it writes when it replaces the executable.
  static std::string Downloading() { return "downloading " + HostArchive() + " (0.11.0)...\n"; }
  static std::string Upgraded() { return Downloading() + "verifying checksum...\nupgraded to 0.11.0\n\n"; }

  TempDir staging_;
  Sandbox sandbox_;
  std::optional<DevServiceProcess> bucket_;
};

TEST_F(UpgradeTest, ReplacesTheExecutableWithTheRelease) {
  Publish("0.11.0");
  const std::string vorn = Install("bin/vorn", fs::perms(0700));

  const Result r = RunBinary(sandbox_, vorn, {"upgrade"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Upgraded());
  EXPECT_EQ(ReadText(vorn), kNewRelease);
  EXPECT_EQ(FileMode(vorn), 0755);
  EXPECT_THAT(UpgradeLeftovers(sandbox_.WorkPath("bin")), ::testing::IsEmpty());
  // The next start runs the new release.
  EXPECT_EQ(RunBinary(sandbox_, vorn, {}).out, "vorn version 0.11.0\n");
}

TEST_F(UpgradeTest, ThroughASymlinkReplacesTheLinksTarget) {
  Publish("0.11.0");
  const std::string target = Install("opt/vorn-0.10.0");
  const std::string link = sandbox_.WorkPath("bin/vorn");
  fs::create_directories(sandbox_.WorkPath("bin"));
  fs::create_symlink("../opt/vorn-0.10.0", link);

  const Result r = RunBinary(sandbox_, link, {"upgrade"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Upgraded());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../opt/vorn-0.10.0");
  EXPECT_EQ(ReadText(target), kNewRelease);
  EXPECT_EQ(FileMode(target), 0755);
  EXPECT_THAT(UpgradeLeftovers(sandbox_.WorkPath("bin")), ::testing::IsEmpty());
  EXPECT_THAT(UpgradeLeftovers(sandbox_.WorkPath("opt")), ::testing::IsEmpty());
}

TEST_F(UpgradeTest, CheckReportsTheLatestReleaseAndRecordsIt) {
  Publish("0.11.0");
  const std::string vorn = Install("bin/vorn");

  // VORN_UPDATE_CHECK=0 (the sandbox's) turns off the background check, not --check.
  const Result r = RunBinary(sandbox_, vorn, {"upgrade", "--check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "latest: 0.11.0\n");
  EXPECT_THAT(ReadText(sandbox_.Home() + "/.vorn/cache/update-check.json"),
              MatchesRegex(R"(\{"latest":"0\.11\.0","checked_at":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"\})"));
  EXPECT_EQ(ReadText(vorn), ReadText(VORN_RELEASE_TEST_BINARY));
}

TEST_F(UpgradeTest, SameReleasePublishedIsUpToDate) {
  Publish("0.10.0");
  const std::string vorn = Install("bin/vorn");

  const Result r = RunBinary(sandbox_, vorn, {"upgrade"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "already up to date (0.10.0)\n\n");
  EXPECT_EQ(ReadText(vorn), ReadText(VORN_RELEASE_TEST_BINARY));
}

TEST_F(UpgradeTest, RefusedReleaseLeavesTheExecutableAsItWas) {
  const std::string archive = HostArchive();
  struct Case {
    std::string name;
    std::function<void(const std::string& release)> spoil;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"digest in upper case",
       [](const std::string& release) {
         std::string list = ReadText(release + "/checksums.txt");
         std::transform(list.begin(), list.begin() + 64, list.begin(),
                        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
         WriteFile(release + "/checksums.txt", list);
       },
       Downloading() + "verifying checksum...\nchecksum mismatch for " + archive + "; not upgrading\n"},
      {"archive listed under another name",
       [&archive](const std::string& release) {
         const std::string list = ReadText(release + "/checksums.txt");
         WriteFile(release + "/checksums.txt", list.substr(0, 64) + "  ./" + archive + "\n");
       },
       Downloading() + "no checksum entry for " + archive + "\n"},
      {"archive without a vorn entry",
       [&archive](const std::string& release) {
         Shell("printf x > notvorn && tar -czf " + archive + " notvorn && rm notvorn && sha256sum " + archive +
                   " > checksums.txt",
               release);
       },
       Downloading() + "verifying checksum...\nextract: archive has no 'vorn' entry\n"},
      {"an empty executable",
       [&archive](const std::string& release) {
         Shell(": > vorn && tar -czf " + archive + " vorn && rm vorn && sha256sum " + archive + " > checksums.txt",
               release);
       },
       Downloading() + "verifying checksum...\nnew executable does not run: exec format error; not upgrading\n"},
  };
  Publish("0.11.0");
  const std::string pristine = ReadText(Release() + "/checksums.txt");
  const std::string pristineArchive = ReadText(Release() + "/" + archive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Release() + "/checksums.txt", pristine);
    WriteFile(Release() + "/" + archive, pristineArchive);
    c.spoil(Release());
    const std::string vorn = Install("bin/vorn", fs::perms(0711));

    const Result r = RunBinary(sandbox_, vorn, {"upgrade"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadText(vorn), ReadText(VORN_RELEASE_TEST_BINARY));
    EXPECT_EQ(FileMode(vorn), 0711);
    EXPECT_THAT(UpgradeLeftovers(fs::path(vorn).parent_path()), ::testing::IsEmpty());
  }
}

TEST_F(UpgradeTest, AnInterruptWhileTheNewExecutableIsTriedLeavesNothingBehind) {
  Publish("0.11.0", "#!/bin/sh\n: > \"$PROBED\"; sleep 5\n");
  const std::string vorn = Install("bin/vorn");
  const std::string probed = staging_.Join("probed");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove(probed);
    RunOptions options;
    options.binary = vorn;
    options.env = {{"PROBED", probed}};
    ChildProcess upgrade = sandbox_.Start({"upgrade"}, options);
    ASSERT_TRUE(WaitForFile(probed));
    upgrade.Signal(signal);
    const Result r = upgrade.Finish(DeadlineIn(kRunLimit));
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(ReadText(vorn), ReadText(VORN_RELEASE_TEST_BINARY));
    EXPECT_THAT(UpgradeLeftovers(sandbox_.WorkPath("bin")), ::testing::IsEmpty());
  }
}

// A newer release is recorded and the notice forced on, so only the suppression keeps it away.
TEST_F(UpgradeTest, NoNoticeAfterUpgrade) {
  Publish("0.11.0");
  RecordLatest(sandbox_, "0.11.0");
  sandbox_.env["VORN_UPDATE_CHECK"] = "1";
  const std::string vorn = Install("bin/vorn");

  EXPECT_EQ(RunBinary(sandbox_, vorn, {"upgrade", "--check"}).err, "latest: 0.11.0\n");

  const std::string list = ReadText(Release() + "/checksums.txt");
  WriteFile(Release() + "/checksums.txt", "");
  const Result failed = RunBinary(sandbox_, vorn, {"upgrade"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, Downloading() + "no checksum entry for " + HostArchive() + "\n");

  WriteFile(Release() + "/checksums.txt", list);
  const Result upgraded = RunBinary(sandbox_, vorn, {"upgrade"});
  EXPECT_EQ(upgraded.status, 0);
  EXPECT_EQ(upgraded.err, Upgraded());
}

TEST(UpdateNoticeTest, PrintedBeforeTheFailureLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"secrets", "list"}, 1, "", kNotice + std::string(kNotLoggedIn)},
      {{"--version"}, 0, "vorn version 0.10.0\n", kNotice},
  };
  Sandbox sandbox;
  RecordLatest(sandbox, "0.11.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = RunBinary(sandbox, VORN_RELEASE_TEST_BINARY, c.args, {{"VORN_UPDATE_CHECK", "1"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(UpdateNoticeTest, NoneAfterACompletedRun) {
  EmptyScope world;
  RecordLatest(world.sandbox, "0.11.0");

  const Result r = RunBinary(world.sandbox, VORN_RELEASE_TEST_BINARY, {"run", "--", "sh", "-c", "exit 3"},
                             {{"VORN_UPDATE_CHECK", "1"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, kResolvedEmptyScope);
}

// With no record and the check on, the background fetch meets a bucket that never answers; commands still end
// as soon as their own work is done.
TEST(UpdateNoticeTest, SilentBucketDoesNotHoldCommands) {
  SilentBucket bucket;
  EmptyScope world;
  Sandbox& sandbox = world.sandbox;
  sandbox.env.erase("VORN_UPDATE_CHECK");
  sandbox.env[kReleaseURLVariable] = bucket.URL();

  // A quick command usually ends before its check has even connected.
  const Result version = RunBinary(sandbox, VORN_RELEASE_TEST_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vorn version 0.10.0\n");
  EXPECT_EQ(version.err, "");

  // The child of `run` reads standard input, so it lasts until the check's request is surely waiting.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd childInput(ends[0]), releaseChild(ends[1]);
  RunOptions options;
  options.binary = VORN_RELEASE_TEST_BINARY;
  options.stdinFrom = Fd{childInput.get()};
  ChildProcess run = sandbox.Start({"run", "--", "cat"}, options);
  childInput.Close();
  ASSERT_TRUE(bucket.AwaitClient(DeadlineIn(kRunLimit)));
  releaseChild.Close();
  const Result r = run.Finish(DeadlineIn(kRunLimit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kResolvedEmptyScope);
  EXPECT_FALSE(fs::exists(sandbox.Home() + "/.vorn/cache/update-check.json"));
}

// The check's connection, held open by a bucket that never answers, does not reach the command of `run`.
TEST(UpdateNoticeTest, TheChecksConnectionDoesNotReachTheCommand) {
  SilentBucket bucket;
  EmptyScope world;
  world.sandbox.env.erase("VORN_UPDATE_CHECK");
  world.sandbox.env[kReleaseURLVariable] = bucket.URL();
  // The resolve is answered late, so that the check has connected before the command starts.
  world.api.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{}})", {}, std::chrono::milliseconds(500)));
  RunOptions options;
  options.binary = VORN_RELEASE_TEST_BINARY;
  const Result r = world.sandbox.Run({"run", "--", VORN_PROCESS_STATE}, options);
  EXPECT_TRUE(bucket.AwaitClient(DeadlineIn(kRunLimit)));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("socket")));
}

// --fallback-only promises no connection at all: the update check makes none either.
TEST(UpdateNoticeTest, FallbackOnlyMakesNoConnectionAtAll) {
  SilentBucket bucket;
  EmptyScope world;
  world.sandbox.env[kReleaseURLVariable] = bucket.URL();
  const std::string fallback = world.sandbox.WorkPath("secrets.fallback");
  RunOptions options;
  options.binary = VORN_RELEASE_TEST_BINARY;
  ASSERT_EQ(world.sandbox.Run({"run", "--fallback", fallback, "--", "true"}, options).status, 0);
  world.api.ClearRequests();

  world.sandbox.env.erase("VORN_UPDATE_CHECK");
  // The command lasts until the test has given the check time to connect.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd childInput(ends[0]), releaseChild(ends[1]);
  options.stdinFrom = Fd{childInput.get()};
  ChildProcess run = world.sandbox.Start({"run", "--fallback-only", "--fallback", fallback, "--", "cat"}, options);
  childInput.Close();
  EXPECT_FALSE(bucket.AwaitClient(DeadlineIn(std::chrono::seconds(2))));
  releaseChild.Close();
  EXPECT_EQ(run.Finish(DeadlineIn(kRunLimit)).status, 0);
  EXPECT_TRUE(world.api.Requests().empty());
}

}  // namespace
}  // namespace vorn::test
