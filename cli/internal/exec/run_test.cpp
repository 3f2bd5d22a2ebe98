#include "internal/exec/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/temp_dir.h"

namespace vorn::exec {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

TEST(MergeEnv, PrecedenceWithAndWithoutOverlay) {
  struct Case {
    std::string name;
    std::vector<std::string> processEnv;
    EnvMap secrets;
    std::optional<EnvMap> overlay;
    EnvMap want;
  };
  const std::vector<Case> cases = {
      {"secret wins over shell without overlay", {"FOO=x", "BAR=y"}, {{"FOO", "s"}}, std::nullopt,
       {{"FOO", "s"}, {"BAR", "y"}}},
      {"shell wins once an overlay is present, even empty", {"FOO=x"}, {{"FOO", "s"}}, EnvMap{},
       {{"FOO", "x"}}},
      {"shell wins over overlay, overlay adds", {"FOO=x"}, {{"FOO", "s"}}, EnvMap{{"BAR", "b"}, {"FOO", "o"}},
       {{"FOO", "x"}, {"BAR", "b"}}},
      {"overlay wins over secret", {}, {{"FOO", "s"}, {"Q", "q"}}, EnvMap{{"FOO", "o"}},
       {{"FOO", "o"}, {"Q", "q"}}},
      {"entries split at the first =", {"A=b=c", "E=", "NOEQUALS", "D=1", "D=2"}, {}, std::nullopt,
       {{"A", "b=c"}, {"E", ""}, {"D", "2"}}},
      {"entry without = is dropped with an overlay too", {"NOEQUALS"}, {}, EnvMap{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeEnv(c.processEnv, c.secrets, c.overlay), c.want) << c.name;
  }
}

TEST(EnvSlice, OneEntryPerName) {
  EXPECT_THAT(EnvSlice({{"A", "1"}, {"B", "x=y"}, {"E", ""}}), UnorderedElementsAre("A=1", "B=x=y", "E="));
  EXPECT_TRUE(EnvSlice({}).empty());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points this process's standard output at a file while it lives, so that a child's inherited output is caught.
class StdoutToFile {
 public:
  explicit StdoutToFile(const fs::path& path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Run, ChildSeesExactlyTheGivenEnvironmentAndOurPathFindsIt) {
  test::TempDir dir;
  {
    StdoutToFile capture(dir.Join("out"));
    // "env" is found through this process's PATH although the child's PATH leads nowhere; nothing of this
    // process's own environment reaches the child.
    EXPECT_EQ(exec::Run({"env"}, {{"PATH", "/nonexistent"}, {"A", "b=c"}, {"EMPTY", ""}, {"SP", " x y "}}), 0);
  }
  EXPECT_THAT(Lines(ReadFile(dir.Join("out"))),
              UnorderedElementsAre("PATH=/nonexistent", "A=b=c", "EMPTY=", "SP= x y "));
}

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

TEST(Run, ArgumentsArePassedUntouched) {
  const std::string script = R"([ "$1" = '--flag' ] && [ "$2" = 'a b' ] && [ "$3" = '' ])";
  EXPECT_EQ(exec::Run({"/bin/sh", "-c", script, "sh", "--flag", "a b", ""}, {}), 0);
}

std::string StartErrorText(const std::vector<std::string>& args) {
  try {
    exec::Run(args, {});
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Run, StartFailuresNameTheCommandAndTheReason) {
  test::TempDir dir;
  const fs::path notExecutable = dir.Join("data.txt");
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  chmod(notExecutable.c_str(), 0644);

  EXPECT_EQ(StartErrorText({"vorn-no-such-command"}),
            R"(exec: "vorn-no-such-command": executable file not found in $PATH)");
  EXPECT_EQ(StartErrorText({"/nonexistent/cmd", "arg"}), R"(exec: "/nonexistent/cmd": no such file or directory)");
  EXPECT_EQ(StartErrorText({notExecutable.string()}), "exec: \"" + notExecutable.string() + "\": permission denied");
  EXPECT_EQ(StartErrorText({}), "exec: invalid argument");
}

// Sets SIGTERM's disposition for the life of a test and puts the old one back.
class ScopedTermDisposition {
 public:
  explicit ScopedTermDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &previous_);
  }
  ~ScopedTermDisposition() { sigaction(SIGTERM, &previous_, nullptr); }
  ScopedTermDisposition(const ScopedTermDisposition&) = delete;
  ScopedTermDisposition& operator=(const ScopedTermDisposition&) = delete;

 private:
  struct sigaction previous_ {};
};

void (*CurrentTermHandler())(int) {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler;
}

TEST(Run, ChildInheritsTheTermDispositionAndOursIsRestored) {
  // The child signals only itself; this test process never receives SIGTERM.
  const std::vector<std::string> selfTerm = {"/bin/sh", "-c", "kill -TERM $$; exit 4"};
  {
    ScopedTermDisposition dfl(SIG_DFL);
    EXPECT_EQ(exec::Run(selfTerm, {}), kKilledBySignal);
    EXPECT_EQ(CurrentTermHandler(), SIG_DFL);
  }
  {
    ScopedTermDisposition ign(SIG_IGN);
    EXPECT_EQ(exec::Run(selfTerm, {}), 4);
    EXPECT_EQ(CurrentTermHandler(), SIG_IGN);
  }
}

// Runs the helper program (Run in a process of its own) so that SIGTERM can be sent to it instead of to us.
class RunHelper {
 public:
  RunHelper(const std::string& script, const std::string& dir) {
    std::vector<std::string> envEntries = ProcessEnviron();
    envEntries.push_back("DIR=" + dir);
    std::vector<std::string> args = {EXEC_RUN_HELPER, "/bin/sh", "-c", script};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envEntries) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, EXEC_RUN_HELPER, nullptr, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start the helper");
    }
  }
  ~RunHelper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunHelper(const RunHelper&) = delete;
  RunHelper& operator=(const RunHelper&) = delete;

  void Terminate() { kill(pid_, SIGTERM); }

  // The helper's wait status, or nothing when it has not ended within the bound.
  std::optional<int> Wait(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
};

bool WaitForFile(const fs::path& path, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The child's script: tell the test it runs, then idle for at most 20 seconds, so that a child left behind by a
// failing test never outlives it for long.
const std::string kReadyThenIdle =
    R"(: > "$DIR/ready"; i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done)";

TEST(Run, SigtermIsPassedToTheChildAndItsStatusAwaited) {
  test::TempDir dir;
  RunHelper helper(R"(trap 'echo handled > "$DIR/got"; exit 7' TERM; )" + kReadyThenIdle, dir.Path());
  ASSERT_TRUE(WaitForFile(dir.Join("ready"), std::chrono::seconds(20)));
  helper.Terminate();
  const std::optional<int> status = helper.Wait(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "helper still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "helper ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_EQ(ReadFile(dir.Join("got")), "handled\n");
}

TEST(Run, ChildEndedByTheForwardedSigtermGives255) {
  test::TempDir dir;
  RunHelper helper(kReadyThenIdle, dir.Path());
  ASSERT_TRUE(WaitForFile(dir.Join("ready"), std::chrono::seconds(20)));
  helper.Terminate();
  const std::optional<int> status = helper.Wait(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "helper still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "helper ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 255);
}

}  // namespace
}  // namespace vorn::exec
