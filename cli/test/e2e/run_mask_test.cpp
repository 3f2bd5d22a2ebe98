// `vorn run --mask`: secret values never reach the command's output in the clear, on pipes and on a real
// pseudo-terminal, and the terminal keeps working (modes, window size, Ctrl-C, Ctrl-D, Ctrl-Z) and comes back as it
// was on every way out; under --watch, every restarted command too, with the old values and the new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"
#include "test/support/terminal.h"

namespace vorn::test {
namespace {

constexpr auto kLimit = std::chrono::seconds(30);
constexpr char kApiKey[] = "s3cr3t-api-key-value";
constexpr char kNewApiKey[] = "n3w-api-key-value";
constexpr char kSecrets[] = R"({"API_KEY":"s3cr3t-api-key-value",
  "PEM":"-----BEGIN KEY-----\nMIIEsecretline1\nMIIEsecretline2\n-----END KEY-----",
  "URL_SECRET":"url?>>>~~~secret", "URL_PASS":"p@ss w/rd&more", "PIN":"123"})";
constexpr char kResolved[] = "vorn: resolved shop / dev (5 secrets)\n";
constexpr char kPinTooShort[] = "vorn: warning: secret \"PIN\" is too short to mask\n";

struct World {
  World() {
    sandbox.Login(server.BaseURL());
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    server.On("GET", "/v1/resolve", Reply(200, std::string(R"({"secrets":)") + kSecrets + "}"));
  }
  FakeServer server;
  Sandbox sandbox;
};

std::vector<std::string> Masked(const std::string& script) { return {"run", "--mask", "--", "bash", "-c", script}; }

TEST(RunMaskTest, EveryFormOfASecretIsMaskedOnPipes) {
  World world;
  RunOptions options;
  options.stdinText = "typed\n";
  const Result r = world.sandbox.Run(Masked(R"(
    read -r line; echo "read $line"
    printf 'key=%s\n' "$API_KEY"
    printf '%s\n' "$PEM" | sed -n 2p
    for prefix in '' x xy; do printf '%s' "$prefix$API_KEY" | base64 -w0; echo; done
    for prefix in '' x xy; do printf '%s' "$prefix$URL_SECRET" | basenc --base64url -w0; echo; done
    python3 -c 'import json, os; print(json.dumps({"pem": os.environ["PEM"]}))'
    python3 -c 'import os, urllib.parse as u; print(u.quote(os.environ["URL_PASS"], safe=""))'
    printf 'pin=%s err=%s\n' "$PIN" "$API_KEY" >&2
    exit 3)"),
                                     options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "read typed\n"
            "key=***\n"
            "***\n"
            "***U=\neH***\neHl***Q==\n"
            "***A==\neH***Q=\neHl***\n"
            "{\"pem\": \"***\"}\n"
            "***\n");
  EXPECT_EQ(r.err, std::string(kResolved) + kPinTooShort + "pin=123 err=***\n");
}

TEST(RunMaskTest, OverlayValuesAndTheServiceValuesTheyReplaceAreMasked) {
  World world;
  world.sandbox.WriteWorkFile(".env", "API_KEY=local-api-key\nLOCAL_TOKEN=local-token-value\n");
  RunOptions options;
  options.env = {{"VORN_MASK", "1"}};  // the variable alone turns masking on
  const Result r = world.sandbox.Run(
      {"run", "--", "sh", "-c", std::string(R"(echo "$API_KEY $LOCAL_TOKEN"; echo ')") + kApiKey + "'"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "*** ***\n***\n");
}

TEST(RunMaskTest, MaskFalseOverridesTheVariable) {
  World world;
  RunOptions options;
  options.env = {{"VORN_MASK", "1"}};
  const Result r = world.sandbox.Run({"run", "--mask=false", "--", "sh", "-c", "echo $API_KEY"}, options);
  EXPECT_EQ(r.out, std::string(kApiKey) + "\n");
  EXPECT_EQ(r.err, kResolved);
}

TEST(RunMaskTest, ASecretWrittenByteByByteOrAroundAPause) {
  World world;
  // Short pauses between the bytes: the secret is still recognised. A long pause after its first bytes (a prompt
  // that happens to end like a secret) lets those out, and the rest is still masked.
  const Result r = world.sandbox.Run(Masked(R"(python3 -c '
import os, sys, time
key = os.environ["API_KEY"].encode()
for byte in key:
    os.write(1, bytes([byte])); time.sleep(0.002)
os.write(1, b"\npw: " + key[:3]); time.sleep(0.3); os.write(1, key[3:] + b"\n")')"));
  EXPECT_EQ(r.out, "***\npw: s3c***\n");
}

TEST(RunMaskTest, SignalsAndStatusAreTheCommandsOwn) {
  World world;
  ChildProcess run =
      world.sandbox.Start(Masked("trap 'echo TERM >> got; exit 7' TERM; : > ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("ready")));
  run.Signal(SIGTERM);
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("got")), "TERM\n");
  EXPECT_EQ(world.sandbox.Run(Masked("kill -KILL $$")).status, 255);
}

// The relay's pipes, threads and signal handlers stay vorn's: the command sees what it sees without masking.
// Each run against a server of its own: the test server's connection from an earlier run, which the test process
// does not keep from its children, would otherwise reach vorn and be passed on as one of its inherited descriptors.
TEST(RunMaskTest, TheCommandInheritsNothingMoreThanWithoutMasking) {
  const Result plain = World().sandbox.Run({"run", "--", VORN_PROCESS_STATE});
  const Result masked = World().sandbox.Run({"run", "--mask", "--", VORN_PROCESS_STATE});
  EXPECT_EQ(masked.status, 0);
  EXPECT_EQ(masked.out, plain.out);
}

TEST(RunMaskTest, AGibibyteOfOutputInBoundedMemory) {
  World world;
  RunOptions options;
  options.stdoutTo = File{"/dev/null"};
  // The command's parent is vorn: it reads vorn's peak resident size before it ends.
  const Result r = world.sandbox.Run(
      Masked("yes \"a line with $API_KEY in it\" | head -c 1073741824; grep VmHWM /proc/$PPID/status > hwm"), options);
  ASSERT_EQ(r.status, 0);
  std::istringstream hwm(ReadText(world.sandbox.WorkPath("hwm")));
  std::string label;
  long kilobytes = 0;
  ASSERT_TRUE(hwm >> label >> kilobytes);
  EXPECT_LT(kilobytes, 64 * 1024);
}

// --- On a terminal: vorn under `setsid --ctty`, so that the test's pseudo-terminal is vorn's controlling terminal.

ChildProcess StartOnTerminal(const World& world, const Terminal& terminal, const std::vector<std::string>& args) {
  RunOptions options;
  options.binary = "setsid";
  options.stdinFrom = options.stdoutTo = options.stderrTo = Fd{terminal.Slave()};
  options.env = {{"TERM", "xterm"}};
  std::vector<std::string> argv = {"--wait", "--ctty", VornBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return world.sandbox.Start(argv, options);
}

TEST(RunMaskTest, OnATerminalTheCommandHasTerminalsColoursAndTheWindowSize) {
  World world;
  Terminal terminal;
  terminal.Resize(30, 100);
  const std::string modes = terminal.Modes();
  ChildProcess run = StartOnTerminal(world, terminal, Masked(R"(
    mkdir -p folder; [ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo all-terminals
    ls --color=auto; echo "key=$API_KEY"; stty size
    trap 'stty size' WINCH; echo ready; while [ ! -e done ]; do sleep 0.05; done; exit 4)"));
  ASSERT_TRUE(terminal.WaitFor("all-terminals\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("\x1b[", DeadlineIn(kLimit))) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("key=***\r\n30 100\r\nready", DeadlineIn(kLimit))) << terminal.Screen();
  EXPECT_NE(terminal.Modes(), modes);  // raw while the command runs
  terminal.Resize(40, 120);
  EXPECT_TRUE(terminal.WaitFor("40 120\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  world.sandbox.WriteWorkFile("done", "");
  EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, 4);
  EXPECT_EQ(terminal.Modes(), modes);
  EXPECT_EQ(terminal.Screen().find(kApiKey), std::string::npos);
}

TEST(RunMaskTest, CtrlCAndCtrlDActInsideTheCommandsTerminalOnce) {
  World world;
  Terminal terminal;
  ChildProcess run = StartOnTerminal(world, terminal, Masked(R"(
    trap 'echo INT >> got' INT; echo ready; cat; echo "cat ended")"));
  ASSERT_TRUE(terminal.WaitFor("ready", DeadlineIn(kLimit))) << terminal.Screen();
  terminal.Type("hello\n");
  ASSERT_TRUE(terminal.WaitFor("hello\r\nhello\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  terminal.Type("\x03");
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("got")));
  terminal.Type("\x04");
  ASSERT_TRUE(terminal.WaitFor("cat ended", DeadlineIn(kLimit))) << terminal.Screen();
  EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, 0);
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("got")), "INT\n");
}

// The state letter of /proc/<pid>/stat (R, S, T ...).
char ProcessState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Waits until `pid` is stopped (or, with `stopped` false, no longer is).
bool WaitForStopped(const std::string& pid, bool stopped) {
  const Deadline deadline = DeadlineIn(kLimit);
  while ((ProcessState(pid) == 'T') != stopped) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Line(const std::string& path) {
  std::string text = ReadText(path);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(RunMaskTest, CtrlZStopsTheCommandAndVornUntilTheyAreContinued) {
  World world;
  Terminal terminal;
  const std::string modes = terminal.Modes();
  ChildProcess run = StartOnTerminal(world, terminal, Masked(R"(
    echo $PPID > vorn; echo $$ > command; echo ready
    while [ ! -e done ]; do sleep 0.05; done; exit 5)"));
  ASSERT_TRUE(terminal.WaitFor("ready", DeadlineIn(kLimit))) << terminal.Screen();
  const std::string vorn = Line(world.sandbox.WorkPath("vorn")), command = Line(world.sandbox.WorkPath("command"));
  terminal.Type("\x1a");
  ASSERT_TRUE(WaitForStopped(vorn, true));
  EXPECT_TRUE(WaitForStopped(command, true));  // a SIGSTOP takes effect when its target next runs
  EXPECT_EQ(terminal.Modes(), modes);

  // What a shell's fg does, the terminal's foreground aside.
  ASSERT_EQ(::kill(std::stoi(vorn), SIGCONT), 0);
  ASSERT_TRUE(WaitForStopped(command, false));
  EXPECT_NE(terminal.Modes(), modes);
  world.sandbox.WriteWorkFile("done", "");
  EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, 5);
  EXPECT_EQ(terminal.Modes(), modes);
}

TEST(RunMaskTest, WithoutIsigTheSuspendCharacterIsAByteLikeAnyOther) {
  World world;
  Terminal terminal;
  ChildProcess run = StartOnTerminal(world, terminal, Masked(R"(
    stty -isig -icanon; echo ready; head -c1 | od -An -tx1)"));
  ASSERT_TRUE(terminal.WaitFor("ready", DeadlineIn(kLimit))) << terminal.Screen();
  terminal.Type("\x1a");
  EXPECT_TRUE(terminal.WaitFor(" 1a", DeadlineIn(kLimit))) << terminal.Screen();
  EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, 0);
}

TEST(RunMaskTest, TheTerminalComesBackAsItWasOnEveryWayOut) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    int signalToVorn;  // 0: none
    int status;
  };
  const std::string waiting = "echo $PPID > vorn; echo ready; while :; do sleep 0.05; done";
  const std::vector<Case> cases = {
      {"the command ends", {"sh", "-c", "echo ready; exit 2"}, 0, 2},
      {"the command is killed", {"sh", "-c", "echo ready; kill -KILL $$"}, 0, 255},
      {"SIGTERM to vorn", {"sh", "-c", waiting}, SIGTERM, 255},
      {"SIGINT to vorn", {"sh", "-c", waiting}, SIGINT, 255},
      {"SIGHUP to vorn", {"sh", "-c", waiting}, SIGHUP, 255},
      {"the command cannot start", {"no-such-command-here"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    Terminal terminal;
    const std::string modes = terminal.Modes();
    std::vector<std::string> args = {"run", "--mask", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ChildProcess run = StartOnTerminal(world, terminal, args);
    if (c.signalToVorn != 0) {
      ASSERT_TRUE(terminal.WaitFor("ready", DeadlineIn(kLimit))) << terminal.Screen();
      ASSERT_EQ(::kill(std::stoi(Line(world.sandbox.WorkPath("vorn"))), c.signalToVorn), 0);
    }
    EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, c.status);
    EXPECT_EQ(terminal.Modes(), modes);
  }
}

// `vorn run --mask --watch` of `script`, started from a snapshot of the first answer while the service already
// answers a new API_KEY: the first check, made at once, restarts the command. The service answers only once the
// first command has printed (it creates started-<its API_KEY>), so that the restart cannot come before.
std::vector<std::string> WatchedThroughAChange(World& world, const std::string& script) {
  const std::string snapshot = world.sandbox.WorkPath("snapshot");
  EXPECT_EQ(world.sandbox.Run({"run", "--fallback", snapshot, "--", "true"}).status, 0);
  const std::string started = world.sandbox.WorkPath(std::string("started-") + kApiKey);
  world.server.On("GET", "/v1/resolve", [started](const RecordedRequest&) {
    WaitForFile(started, std::chrono::seconds(5));
    return Reply(200, std::string(R"({"secrets":{"API_KEY":")") + kNewApiKey + R"("}})");
  });
  return {"run", "--mask", "--watch", "--fallback", snapshot, "--prefer-snapshot", "--", "bash", "-c", script};
}

// Each command prints the value it got and the first one, which a restarted command may still know.
constexpr char kPrintsKeys[] = R"(
  trap 'echo "TERM $API_KEY"; exit 0' TERM; trap 'echo INT; exit 7' INT
  echo "key=$API_KEY first=s3cr3t-api-key-value"; : > "started-$API_KEY"; while :; do sleep 0.05; done)";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RunMaskWatchTest, OldAndNewValuesAreMaskedAcrossARestartOnPipes) {
  World world;
  ChildProcess run = world.sandbox.Start(WatchedThroughAChange(world, kPrintsKeys));
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath(std::string("started-") + kNewApiKey)));
  run.Signal(SIGTERM);  // reaches the restarted command, which says so and ends with 0
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "key=*** first=***\nTERM ***\nkey=*** first=***\nTERM ***\n");
  EXPECT_THAT(r.err, ::testing::HasSubstr("vorn: secrets changed (API_KEY changed, PEM removed, PIN removed, "
                                          "URL_PASS removed, URL_SECRET removed); restarting\n"));
  EXPECT_EQ(Occurrences(r.err, kPinTooShort), 1u);  // told once, not again at the change
}

TEST(RunMaskWatchTest, OnATerminalTheRestartedCommandHasItAsItsOwnAndTheModesComeBack) {
  World world;
  Terminal terminal;
  const std::string modes = terminal.Modes();
  ChildProcess run = StartOnTerminal(world, terminal, WatchedThroughAChange(world, kPrintsKeys));
  // vorn's own line returns the cursor too, raw as the terminal is; it comes before the old command is stopped.
  ASSERT_TRUE(terminal.WaitFor("; restarting\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("TERM ***\r\nkey=*** first=***\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  EXPECT_EQ(Occurrences(terminal.Screen(), "key=*** first=***\r\n"), 2u);
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath(std::string("started-") + kNewApiKey)));
  EXPECT_NE(terminal.Modes(), modes);  // raw across the restart
  terminal.Type("\x03");               // reaches the new command: the terminal is its controlling one
  EXPECT_TRUE(terminal.WaitFor("INT\r\n", DeadlineIn(kLimit))) << terminal.Screen();
  EXPECT_EQ(run.Finish(DeadlineIn(kLimit)).status, 7);
  EXPECT_EQ(terminal.Modes(), modes);
  EXPECT_EQ(terminal.Screen().find(kApiKey), std::string::npos);
  EXPECT_EQ(terminal.Screen().find(kNewApiKey), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
