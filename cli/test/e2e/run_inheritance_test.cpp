// What `vorn run`'s command gets from vorn: exactly what the same program gets when started directly (the
// caller's descriptors, an extra fd 7 among them, and its signal state) and nothing vorn opened itself. As PID 1
// of a container vorn reaps the orphans handed to it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr char kToken[] = "token-0123456789";

// A user logged in to the fake service, in repository shop (default env dev) whose scope holds FOO.
struct World {
  World() {
    sandbox.Login(server.BaseURL(), kToken);
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    server.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{"FOO":"bar"}})"));
  }
  FakeServer server;
  Sandbox sandbox;
};

// What the state-printing program reports when started directly and as the command of `vorn run <flags> --`,
// each time with the same standard streams and the read end of a pipe as descriptor 7.
std::pair<std::string, std::string> DirectAndThroughRun(const Sandbox& sandbox, const std::vector<std::string>& flags) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd reader(ends[0]), writer(ends[1]);
  RunOptions options;
  options.extraFds = {{7, reader.get()}};
  options.binary = VORN_PROCESS_STATE;
  const Result direct = sandbox.Run({}, options);
  options.binary.clear();
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.insert(args.end(), {"--", VORN_PROCESS_STATE});
  const Result through = sandbox.Run(args, options);
  EXPECT_EQ(through.status, 0) << through.err;
  return {direct.out, through.out};
}

TEST(RunInheritanceTest, TheCommandGetsWhatItWouldGetWithoutVorn) {
  World world;
  const std::string fallback = world.sandbox.WorkPath("secrets.fallback");
  struct Case {
    std::string name;
    std::string apiURL;
    std::vector<std::string> flags;
  };
  const std::vector<Case> cases = {
      {"http", world.server.BaseURL(), {}},
      {"http, the snapshot written while the command runs", world.server.BaseURL(), {"--fallback", fallback}},
      // The service's port speaks plain HTTP: the handshake fails and the snapshot stands in.
      {"https, then the snapshot",
       "https://127.0.0.1:" + std::to_string(world.server.Port()),
       {"--fallback", fallback}},
      {"watched, behind a memory file", world.server.BaseURL(), {"--watch", "--mount", "secrets.env"}},
      {"watched with a signal", world.server.BaseURL(), {"--watch", "--watch-signal", "HUP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.sandbox.Login(c.apiURL, kToken);
    const auto [direct, through] = DirectAndThroughRun(world.sandbox, c.flags);
    EXPECT_THAT(direct, HasSubstr("fd 7 pipe\n"));
    EXPECT_EQ(through, direct);
  }
}

// vorn as PID 1 of a new PID namespace (util-linux's unshare, which needs root): a grandchild whose parent has
// ended is handed to vorn, and must not stay a zombie once it ends.
TEST(RunInheritanceTest, AsPidOneOrphansAreReaped) {
  World world;
  RunOptions probe;
  probe.binary = "/usr/bin/unshare";
  if (world.sandbox.Run({"--pid", "--fork", "--mount-proc", "true"}, probe).status != 0) {
    GTEST_SKIP() << "cannot make a PID namespace here";
  }
  // The inner shell ends at once, leaving its sleep to PID 1; the command then waits (at most 10 seconds) for
  // the sleep's process to disappear, which only a reaper makes it do.
  const std::string script =
      R"(sh -c 'sleep 0.2 >/dev/null & echo $! > orphan'; pid=$(cat orphan); i=0; )"
      R"(while [ -e /proc/$pid ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; [ ! -e /proc/$pid ])";
  std::vector<std::string> args = {"--pid", "--fork", "--mount-proc", VornBinary(), "run", "--", "sh", "-c", script};
  const Result r = world.sandbox.Run(args, probe);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Started with standard input and error closed in a root whose /dev is empty (a bare container image), vorn still
// runs: the closed streams are guarded without /dev/null.
TEST(StartTest, ClosedStandardStreamsNeedNoDevFolder) {
  Sandbox sandbox;
  RunOptions unshare;
  unshare.binary = "/usr/bin/unshare";
  unshare.stdinFrom = Closed{};
  unshare.stderrTo = Closed{};
  const std::string script = R"(mount -t tmpfs none /dev 2>&- || exit 77; exec "$0" --version)";
  const Result r = sandbox.Run({"--mount", "sh", "-c", script, VornBinary()}, unshare);
  if (r.status == 77 || sandbox.Run({"--mount", "true"}, unshare).status != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here";
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorn version 0.10.0\n");
}

TEST(OutputTest, OutputThatCannotBeWrittenFailsEveryPrintingCommand) {
  World world;
  world.server.On("GET", "/v1/projects/shop/configs/dev/secrets",
                  Reply(200, R"({"secrets":[{"name":"A","version":1}]})"));
  RunOptions full;
  full.stdoutTo = File{"/dev/full"};
  const std::vector<std::vector<std::string>> commands = {
      {"--version"}, {"--help"},          {"help", "run"},      {"completion", "bash"},
      {"secrets"},   {"secrets", "list"}, {"fetch", "-o", "-"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const Result r = world.sandbox.Run(args, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, EndsWith("write /dev/stdout: no space left on device\n"));
    EXPECT_EQ(r.err.find("write "), r.err.rfind("write ")) << "reported once";
  }
}

// A reader that went away is the usual end of `vorn --help | head -1`, not a failure.
TEST(OutputTest, AClosedPipeIsNoFailure) {
  Sandbox sandbox;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  const UniqueFd writer(ends[1]);
  reader.Close();
  RunOptions closedPipe;
  closedPipe.stdoutTo = Fd{writer.get()};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"completion", "bash"}}) {
    SCOPED_TRACE(args.front());
    const Result r = sandbox.Run(args, closedPipe);
    // Ended by SIGPIPE, or, where SIGPIPE is ignored, the broken pipe passed over.
    EXPECT_TRUE(r.status == 128 + SIGPIPE || r.status == 0) << r.status;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace vorn::test
