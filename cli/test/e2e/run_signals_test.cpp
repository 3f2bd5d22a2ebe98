// `vorn run` and signals: what another process sends to vorn reaches the child once, what the terminal sends to
// the whole foreground group is not repeated, and vorn always ends with the child's status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"
#include "test/support/signal_child.h"
#include "test/support/terminal.h"

namespace vorn::test {
namespace {

constexpr char kResolved[] = "vorn: resolved shop / dev (0 secrets)\n";
constexpr auto kLimit = std::chrono::seconds(20);

struct World {
  World() {
    sandbox.Login(server.BaseURL());
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    server.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{}})"));
  }
  FakeServer server;
  Sandbox sandbox;
};

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// A child that acknowledges each of the signals vorn passes on (see TrappingChildScript).
std::string TrappingChild(const std::string& then = "") {
  return TrappingChildScript({std::begin(kForwarded), std::end(kForwarded)}, then);
}

// For TrappingChild's `then`: records the child's /proc stat line, whose fourth field is vorn's pid as this test
// sees it (also from outside a PID namespace, /proc being the outer one).
constexpr char kRecordStat[] = R"(read -r stat < /proc/self/stat; echo "$stat" > stat; )";

pid_t VornPid(const Sandbox& sandbox) {
  std::istringstream stat(ReadText(sandbox.WorkPath("stat")));
  std::string pid, command, state;
  pid_t vorn = 0;
  stat >> pid >> command >> state >> vorn;
  return vorn;
}

// Once the child has acknowledged `signal` and vorn has returned from passing it on, the child is let go: every
// delivery has then been made, so the acknowledgements up to its end count them.
void ExpectAcknowledgedOnce(ChildProcess& run, const Sandbox& sandbox, pid_t vorn, int signal) {
  const Deadline deadline = DeadlineIn(kLimit);
  EXPECT_EQ(run.ReadLine(deadline), std::to_string(signal));
  EXPECT_TRUE(AwaitBackInWaitid(vorn, deadline));
  sandbox.WriteWorkFile("done", "");
  const Result r = run.Finish(deadline);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "");  // no second acknowledgement
  EXPECT_EQ(r.err, kResolved);
}

TEST(RunSignalsTest, EachSignalSentToVornReachesTheChildOnce) {
  for (const int signal : kForwarded) {
    SCOPED_TRACE(sigabbrev_np(signal));
    World world;
    ChildProcess run = world.sandbox.Start({"run", "--", "sh", "-c", TrappingChild(kRecordStat)});
    ASSERT_EQ(run.ReadLine(DeadlineIn(kLimit)), "ready");
    run.Signal(signal);
    ExpectAcknowledgedOnce(run, world.sandbox, VornPid(world.sandbox), signal);
  }
}

TEST(RunSignalsTest, AChildEndedByTheSignalGives255) {
  World world;
  ChildProcess run = world.sandbox.Start({"run", "--", "sh", "-c", ": > ready; while :; do sleep 0.1; done"});
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("ready")));
  run.Signal(SIGTERM);
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, kResolved);
}

TEST(RunSignalsTest, CtrlCAtTheTerminalReachesTheChildOnceAndVornEndsAfterIt) {
  World world;
  Terminal terminal;
  RunOptions options;
  options.binary = "setsid";
  options.stdinFrom = options.stdoutTo = options.stderrTo = Fd{terminal.Slave()};
  // On Ctrl-C the child takes a while to finish; vorn must still be waiting for it then.
  const std::string child = TrappingChild("trap 'echo INT >> got; sleep 0.5; : > child-ended; exit 7' INT; ");
  ChildProcess run = world.sandbox.Start({"--wait", "--ctty", VornBinary(), "run", "--", "sh", "-c", child}, options);
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("ready")));
  terminal.Type("\x03");
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("got")), "INT\n");
  EXPECT_TRUE(std::filesystem::exists(world.sandbox.WorkPath("child-ended")));
}

TEST(RunSignalsTest, AsPidOneOfANewPidNamespaceVornPassesSigtermOn) {
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no PID namespaces here";
  World world;
  RunOptions options;
  options.binary = "unshare";
  const std::string child = TrappingChild(std::string(R"(echo "$PPID" > ppid; )") + kRecordStat);
  ChildProcess run = world.sandbox.Start({"--pid", "--fork", VornBinary(), "run", "--", "sh", "-c", child}, options);
  ASSERT_EQ(run.ReadLine(DeadlineIn(kLimit)), "ready");
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("ppid")), "1\n");
  const pid_t vorn = VornPid(world.sandbox);
  ASSERT_GT(vorn, 0);
  ASSERT_EQ(::kill(vorn, SIGTERM), 0);
  ExpectAcknowledgedOnce(run, world.sandbox, vorn, SIGTERM);
}

}  // namespace
}  // namespace vorn::test
