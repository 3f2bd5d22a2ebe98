/*
 * Tests the environment helpers (MergeEnv, EnvSlice, UnpassableReason) through case tables, and
 * Run through real children: the exact environment, exit statuses, argument passing, start errors,
 * signal dispositions, descriptor inheritance and signal forwarding. Tests that only need Run's
 * result call it in this process, catching the child's output by pointing this process's fd 1 at a
 * file. Tests that send signals start the helper program EXEC_RUN_HELPER as a separate process, so
 * that only it receives them. They then step through its printed lines ("ready", then one line per
 * acknowledgement) and end the command by creating a "done" file in its working directory.
 */
#include "internal/exec/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/child_process.h"
#include "test/support/error_text.h"
#include "test/support/file_checks.h"
#include "test/support/signal_child.h"
#include "test/support/temp_dir.h"

namespace vorn::exec {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Each case's `want` follows the precedence MergeEnv documents: without an overlay, secret FOO=s
// beats shell FOO=x; with any overlay, even EnvMap{}, the shell's FOO=x wins, and the overlay only
// beats the secrets.
TEST(MergeEnv, PrecedenceWithAndWithoutOverlay) {
  struct Case {
    std::string name;
    std::vector<std::string> processEnv;
    EnvMap secrets;
    std::optional<EnvMap> overlay;
    EnvMap want;
  };
  // In the splitting case "A=b=c" keeps "b=c" as its value, "E=" gives an empty value, "NOEQUALS"
  // vanishes, and of "D=1" and "D=2" the later one is what remains.
  const std::vector<Case> cases = {
      {"secret wins over shell without overlay",
       {"FOO=x", "BAR=y"},
       {{"FOO", "s"}},
       std::nullopt,
       {{"FOO", "s"}, {"BAR", "y"}}},
      {"shell wins once an overlay is present, even empty", {"FOO=x"}, {{"FOO", "s"}}, EnvMap{}, {{"FOO", "x"}}},
      {"shell wins over overlay, overlay adds",
       {"FOO=x"},
       {{"FOO", "s"}},
       EnvMap{{"BAR", "b"}, {"FOO", "o"}},
       {{"FOO", "x"}, {"BAR", "b"}}},
      {"overlay wins over secret", {}, {{"FOO", "s"}, {"Q", "q"}}, EnvMap{{"FOO", "o"}}, {{"FOO", "o"}, {"Q", "q"}}},
      {"entries split at the first =",
       {"A=b=c", "E=", "NOEQUALS", "D=1", "D=2"},
       {},
       std::nullopt,
       {{"A", "b=c"}, {"E", ""}, {"D", "2"}}},
      {"entry without = is dropped with an overlay too", {"NOEQUALS"}, {}, EnvMap{}, {}},
  };
  for (const Case& c : cases) {
    // Streaming c.name labels which table row failed, since every row runs in one test.
    EXPECT_EQ(MergeEnv(c.processEnv, c.secrets, c.overlay), c.want) << c.name;
  }
}

TEST(EnvSlice, OneEntryPerName) {
  // The order of the texts is not part of the contract, hence UnorderedElementsAre; a value
  // holding "=" is written out whole after the first "=".
  EXPECT_THAT(EnvSlice({{"A", "1"}, {"B", "x=y"}, {"E", ""}}), UnorderedElementsAre("A=1", "B=x=y", "E="));
  EXPECT_TRUE(EnvSlice({}).empty());
}

// Points this process's standard output at a file while it lives, so that a child's inherited output is caught.
class StdoutToFile {
 public:
  // Flushing first keeps output buffered before the capture out of the file; saved_ holds the real
  // stdout so the destructor can put it back, and fd is closed because fd 1 now refers to the
  // file.
  explicit StdoutToFile(const fs::path& path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  // Flushing before dup2 sends anything printed during the capture into the file rather than to
  // the restored stream.
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_;
};

// Splits at newlines; a final line without a newline still counts, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child is given PATH=/nonexistent, so finding "env" at all shows the lookup used this
// process's PATH, and the four printed lines, nothing more, show no variable of this process
// leaked in.
TEST(Run, ChildSeesExactlyTheGivenEnvironmentAndOurPathFindsIt) {
  test::TempDir dir;
  {
    StdoutToFile capture(dir.Join("out"));
    // "env" is found through this process's PATH although the child's PATH leads nowhere; nothing of this
    // process's own environment reaches the child.
    EXPECT_EQ(exec::Run({"env"}, {{"PATH", "/nonexistent"}, {"A", "b=c"}, {"EMPTY", ""}, {"SP", " x y "}}), 0);
  }
  EXPECT_THAT(Lines(test::ReadText(dir.Join("out"))),
              UnorderedElementsAre("PATH=/nonexistent", "A=b=c", "EMPTY=", "SP= x y "));
}

// "exit 255" comes back as 255 while a signal death comes back as kKilledBySignal, so Run's own
// caller can tell them apart even though the helper maps both to 255.
TEST(Run, ExitStatusPassesThroughAndSignalsAreReported) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", kKilledBySignal},
      {"kill -TERM $$", kKilledBySignal},
  };
  for (const auto& [script, want] : cases) {
    EXPECT_EQ(exec::Run({"/bin/sh", "-c", script}, {}), want) << script;
  }
}

// With sh -c the word after the script becomes $0, so "sh" is padding and "--flag", "a b" and the
// empty string must arrive as $1, $2 and $3 unchanged.
TEST(Run, ArgumentsArePassedUntouched) {
  const std::string script = R"([ "$1" = '--flag' ] && [ "$2" = 'a b' ] && [ "$3" = '' ])";
  EXPECT_EQ(exec::Run({"/bin/sh", "-c", script, "sh", "--flag", "a b", ""}, {}), 0);
}

// Runs the command with an empty environment and returns the text test::ErrorText gives for what
// Run threw.
std::string StartError(const std::vector<std::string>& args) {
  return test::ErrorText([&] { exec::Run(args, {}); });
}

// The file has a shebang but mode 0644, so the start fails with permission denied rather than
// running it.
TEST(Run, StartFailuresNameTheCommandAndTheReason) {
  test::TempDir dir;
  const fs::path notExecutable = dir.Join("data.txt");
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  chmod(notExecutable.c_str(), 0644);

  // No slash and ENOENT, so Spawn's StartError picks the "not found in $PATH" wording; with a
  // slash, as on the next line, the plain errno text is used.
  EXPECT_EQ(StartError({"vorn-no-such-command"}),
            R"(exec: "vorn-no-such-command": executable file not found in $PATH)");
  EXPECT_EQ(StartError({"/nonexistent/cmd", "arg"}), R"(exec: "/nonexistent/cmd": no such file or directory)");
  EXPECT_EQ(StartError({notExecutable.string()}), "exec: \"" + notExecutable.string() + "\": permission denied");
  // An empty argument list never reaches posix_spawn: Spawn throws EINVAL with an empty step,
  // giving this bare text.
  EXPECT_EQ(StartError({}), "exec: invalid argument");
}

TEST(UnpassableReason, NamesThatCannotBeOneVariableAndValuesWithNul) {
  using namespace std::string_literals;
  // Values may hold "=", whitespace and newlines, and names may hold lowercase, dots, hyphens and
  // spaces; only emptiness, "=" and NUL are rejected. The s suffix keeps the embedded NUL, which a
  // plain literal would end at.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"FOO", "x=y \t\n", std::nullopt},
      {"lower.dots-and spaces", "", std::nullopt},
      {"", "v", "the name is empty"},
      {"HOME=/tmp/x", "v", "the name holds \"=\""},
      {"=", "", "the name holds \"=\""},
      {"A\0B"s, "v", "the name holds a NUL byte"},
      {"A", "cut\0here"s, "the value holds a NUL byte"},
  };
  for (const auto& [name, value, want] : cases) EXPECT_EQ(UnpassableReason(name, value), want) << name;
}

// Sets a signal's disposition for the life of a test and puts the old one back.
class ScopedDisposition {
 public:
  // sa_flags stays zero, so `handler` is installed as a plain handler; previous_ receives the old
  // action for the destructor.
  ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &previous_);
  }
  ~ScopedDisposition() { sigaction(signal_, &previous_, nullptr); }
  ScopedDisposition(const ScopedDisposition&) = delete;
  ScopedDisposition& operator=(const ScopedDisposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

// Passing a null new action only reads the current disposition without changing it.
void (*CurrentHandler(int signal))(int) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// Every forwarded signal, and two real-time ones, by number.
std::vector<int> SignalsToForward() {
  // SIGRTMIN and SIGRTMAX stand for the real-time range, whose ends are the likeliest to be missed
  // by a range check.
  std::vector<int> signals(kForwardedSignals.begin(), kForwardedSignals.end());
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX});
  return signals;
}

// For each signal the child kills itself: with the default disposition that ends it
// (kKilledBySignal), while with SIG_IGN it survives and exits 4, showing the ignore reached it.
// CurrentHandler afterwards shows Run left this process's disposition as it was.
TEST(Run, ChildInheritsIgnoredSignalsAndOurDispositionsAreRestored) {
  std::vector<int> signals = SignalsToForward();
  signals.push_back(SIGPIPE);  // which Run ignores itself, but not for the child
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    // The child signals only itself; this test process never receives the signal.
    const std::vector<std::string> selfSignal = {"/bin/sh", "-c", "kill -" + std::to_string(signal) + " $$; exit 4"};
    {
      ScopedDisposition dfl(signal, SIG_DFL);
      EXPECT_EQ(exec::Run(selfSignal, {}), kKilledBySignal);
      EXPECT_EQ(CurrentHandler(signal), SIG_DFL);
    }
    {
      ScopedDisposition ign(signal, SIG_IGN);
      EXPECT_EQ(exec::Run(selfSignal, {}), 4);
      EXPECT_EQ(CurrentHandler(signal), SIG_IGN);
    }
  }
}

TEST(Run, WhileRunningIsCalledOnceTheChildHasStarted) {
  test::TempDir dir;
  const std::string started = dir.Join("started");
  bool sawChild = false;
  // The child waits for the file that only the callback creates, so the callback cannot run before the child.
  const std::string script = "while [ ! -e '" + started + "' ]; do sleep 0.01; done; exit 5";
  // The exit status 5 proves Run waited for the child after the callback returned; had the
  // callback never run, the child would loop forever.
  EXPECT_EQ(exec::Run({"/bin/sh", "-c", script}, {},
                      [&] {
                        std::ofstream(started) << "";
                        sawChild = true;
                      }),
            5);
  EXPECT_TRUE(sawChild);
}

// Starts the helper program (Run in a process of its own, in `dir`) so that signals can be sent to it instead of
// to us.
test::ChildProcess StartHelper(const std::string& script, const test::TempDir& dir) {
  // The helper runs in `dir`, where FinishAfterForwarding later creates the "done" file.
  test::ChildOptions options;
  options.cwd = dir.Path();
  return test::ChildProcess({EXEC_RUN_HELPER, "/bin/sh", "-c", script}, options);
}

// Gives up after 20 seconds, so a helper that never prints makes the comparison fail instead of
// hanging the test.
std::optional<std::string> NextLine(test::ChildProcess& helper) {
  return helper.ReadLine(test::DeadlineIn(std::chrono::seconds(20)));
}

// Once the helper is back waiting for its command, every delivery it was going to make has been made: lets the
// command end and returns what it printed after "ready", each acknowledgement a line.
test::Result FinishAfterForwarding(test::ChildProcess& helper, const test::TempDir& dir) {
  // One deadline covers both the wait and Finish, bounding the whole step at 20 seconds.
  const test::Deadline deadline = test::DeadlineIn(std::chrono::seconds(20));
  EXPECT_TRUE(test::AwaitBackInWaitid(helper.Pid(), deadline));
  std::ofstream(dir.Join("done")) << "";
  return helper.Finish(deadline);
}

// Each signal gets a fresh helper and directory. The signal goes to the helper alone, as from
// another process, so Run must forward it. The child prints its number as acknowledgement, and the
// empty remaining output proves it was not delivered twice.
TEST(Run, EachSignalSentToUsReachesTheChildOnceAndItsStatusIsAwaited) {
  const std::vector<int> signals = SignalsToForward();
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    test::TempDir dir;
    test::ChildProcess helper = StartHelper(test::TrappingChildScript(signals), dir);
    ASSERT_EQ(NextLine(helper), "ready");
    helper.Signal(signal);
    EXPECT_EQ(NextLine(helper), std::to_string(signal));
    const test::Result rest = FinishAfterForwarding(helper, dir);
    // Status 7 shows the helper went on waiting after forwarding and passed back the command's own
    // end, not a death by the signal.
    EXPECT_EQ(rest.status, 7);
    EXPECT_EQ(rest.out, "");  // no second acknowledgement
  }
}

// What the state-printing program reports when started with fd 7 from the test, directly or through Run.
std::string StateWithFd7(bool throughRun) {
  int ends[2];
  // Close-on-exec here, so the pipe reaches the started program only through the explicit mapping
  // onto its fd 7, which then stands for a descriptor that program inherited from its parent.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const test::UniqueFd reader(ends[0]), writer(ends[1]);
  test::ChildOptions options;
  options.extraFds = {{7, reader.get()}};
  std::vector<std::string> argv = {VORN_PROCESS_STATE};
  // Through Run, the helper first records its inherited descriptors, then opens its own
  // non-close-on-exec pipe; Run must hand on fd 7 but not that pipe.
  if (throughRun) argv.insert(argv.begin(), EXEC_RUN_HELPER);
  test::ChildProcess child(argv, options);
  const test::Result result = child.Finish(test::DeadlineIn(std::chrono::seconds(20)));
  EXPECT_EQ(result.status, 0) << throughRun;
  return result.out;
}

TEST(Run, ChildInheritsWhatWeInheritedAndNothingElse) {
  const std::string direct = StateWithFd7(false);
  EXPECT_THAT(direct, ::testing::HasSubstr("fd 7 pipe\n"));
  // Equal reports mean the command started through Run saw exactly what a direct start sees, fd 7
  // included and nothing extra.
  EXPECT_EQ(StateWithFd7(true), direct);
}

// Run ignores SIGPIPE, so the helper survives it, and because SIGPIPE is not forwarded, the
// command prints no acknowledgement.
TEST(Run, SigpipeNeitherEndsUsNorReachesTheChild) {
  test::TempDir dir;
  test::ChildProcess helper = StartHelper(test::TrappingChildScript({SIGPIPE}), dir);
  ASSERT_EQ(NextLine(helper), "ready");
  helper.Signal(SIGPIPE);
  const test::Result rest = FinishAfterForwarding(helper, dir);
  EXPECT_EQ(rest.status, 7);
  EXPECT_EQ(rest.out, "");
}

// With nothing trapped, the forwarded signal ends the command at its default, Run returns
// kKilledBySignal, and the helper exits 255.
TEST(Run, ChildEndedByAForwardedSignalGives255) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    test::TempDir dir;
    test::ChildProcess helper = StartHelper(test::TrappingChildScript({}), dir);
    ASSERT_EQ(NextLine(helper), "ready");
    helper.Signal(signal);
    EXPECT_EQ(helper.Finish(test::DeadlineIn(std::chrono::seconds(20))).status, 255);
  }
}

}  // namespace
}  // namespace vorn::exec
