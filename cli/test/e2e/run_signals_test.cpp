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
#include <thread>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"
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

// A child that writes the name of every one of the six signals it receives to "got" and goes on, says it is
// ready, and ends with status 7 once "done" exists (or after 20 seconds, so that a failing test leaves nothing
// running for long). `then` runs after its traps are set.
std::string TrappingChild(const std::string& then = "") {
  std::string script;
  for (const char* name : {"TERM", "INT", "HUP", "QUIT", "USR1", "USR2"}) {
    script += "trap 'echo " + std::string(name) + " >> got' " + name + "; ";
  }
  return script + then +
         ": > ready; i=0; while [ ! -e done ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; exit 7";
}

// Lets the child end once a repeated delivery, which would follow at once, has had time to show.
void LetTheChildEnd(const Sandbox& sandbox) {
  ASSERT_TRUE(WaitForFile(sandbox.WorkPath("got")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sandbox.WriteWorkFile("done", "");
}

TEST(RunSignalsTest, EachSignalSentToVornReachesTheChildOnce) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    World world;
    ChildProcess run = world.sandbox.Start({"run", "--", "sh", "-c", TrappingChild()});
    ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("ready")));
    run.Signal(signal);
    LetTheChildEnd(world.sandbox);
    const Result r = run.Finish(DeadlineIn(kLimit));
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, kResolved);
    EXPECT_EQ(ReadText(world.sandbox.WorkPath("got")), std::string(sigabbrev_np(signal)) + "\n");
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
  options.stdin_from = options.stdout_to = options.stderr_to = Fd{terminal.Slave()};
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
  // /proc is still the outer one, so the child finds vorn's pid as the test sees it in its own stat line.
  const std::string child =
      TrappingChild(R"(echo "$PPID" > ppid; read -r stat < /proc/self/stat; echo "$stat" > stat; )");
  ChildProcess run = world.sandbox.Start({"--pid", "--fork", VornBinary(), "run", "--", "sh", "-c", child}, options);
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("ready")));
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("ppid")), "1\n");
  std::istringstream stat(ReadText(world.sandbox.WorkPath("stat")));
  std::string pid, command, state;
  pid_t vorn = 0;
  ASSERT_TRUE(stat >> pid >> command >> state >> vorn);
  ASSERT_EQ(::kill(vorn, SIGTERM), 0);
  LetTheChildEnd(world.sandbox);
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, kResolved);
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("got")), "TERM\n");
}

}  // namespace
}  // namespace vorn::test
