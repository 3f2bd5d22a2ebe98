/*
 * Tests Spawn by starting the VORN_PROCESS_STATE program with its standard output on a test pipe
 * and checking its report of open descriptors and of the SigIgn and SigBlk masks. Other tests
 * cover closed streams, a new session versus a new process group, and which exception a failure
 * raises. ScopedSignalState gives this process an ignored and a blocked signal beforehand, so the
 * report shows what Spawn reset or cleared.
 */
#include "internal/exec/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/child_process.h"

namespace vorn::exec {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A pipe whose ends this test owns; `flags` as for pipe2.
struct TestPipe {
  // Close-on-exec by default, so the test's own pipes cannot reach children through exec; passing
  // 0 makes one that only Spawn's closing keeps out.
  explicit TestPipe(int flags = O_CLOEXEC) {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), flags) != 0) throw std::runtime_error("pipe");
    reader = test::UniqueFd(ends[0]);
    writer = test::UniqueFd(ends[1]);
  }
  test::UniqueFd reader, writer;
};

std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer;
  // Reads until end of file (0) or an error (-1).
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), n);
  return text;
}

int WaitFor(pid_t child) {
  int status = 0;
  // Checks that waitpid reaped exactly this child.
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

// What VORN_PROCESS_STATE reports when started by Spawn with `options` (standard output always to the test).
std::string StateThroughSpawn(SpawnOptions options) {
  TestPipe out;
  // This replaces whatever the caller set for standard output.
  options.streams[1] = out.writer.get();
  const pid_t child = Spawn({VORN_PROCESS_STATE}, {}, options);
  // The parent's write end is closed, so reading hits end of file once the child exits. Reading
  // comes before the wait, so a full pipe cannot deadlock the two.
  out.writer.Close();
  std::string state = ReadAll(out.reader.get());
  EXPECT_EQ(WaitFor(child), 0);
  return state;
}

// Sets a signal's disposition and this thread's mask for the life of a test, and puts both back.
class ScopedSignalState {
 public:
  ScopedSignalState(int ignored, int blocked) : ignored_(ignored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(ignored, &ignore, &previous_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, blocked);
    // The blocked signal tests that the child starts with an empty mask even though this thread
    // blocks it; the old mask is kept for the destructor.
    pthread_sigmask(SIG_BLOCK, &block, &mask_);
  }
  ~ScopedSignalState() {
    sigaction(ignored_, &previous_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  ScopedSignalState(const ScopedSignalState&) = delete;
  ScopedSignalState& operator=(const ScopedSignalState&) = delete;

 private:
  int ignored_;
  struct sigaction previous_ {};
  sigset_t mask_;
};

// The hexadecimal /proc/PID/status mask of one signal, as it appears in a line like "SigIgn:\t0000000000000200".
bool MaskHas(const std::string& state, const std::string& line, int signal) {
  const std::size_t at = state.find(line + ":\t");
  if (at == std::string::npos) return false;
  // The 16 hex digits after the tab form a mask where signal n is bit n-1, so signal 1 is the
  // lowest bit.
  const unsigned long long mask = std::stoull(state.substr(at + line.size() + 2, 16), nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

// The leaked pipe is not close-on-exec and RememberInheritedDescriptors was never called, so no
// "fd 3" shows Spawn closed everything above 2. SIGUSR1 is ignored here but reset to default in
// the child, and the blocked SIGUSR2 leaves the child's mask empty.
TEST(Spawn, ChildGetsNoOtherDescriptorsAnEmptyMaskAndTheResetSignalsAtDefault) {
  // Neither close-on-exec: the spawn itself must keep them from the child.
  TestPipe leaked(0);
  ScopedSignalState signals(SIGUSR1, SIGUSR2);
  SpawnOptions options;
  sigaddset(&options.resetSignals, SIGUSR1);
  const std::string state = StateThroughSpawn(options);
  EXPECT_THAT(state, HasSubstr("fd 0 "));
  EXPECT_THAT(state, HasSubstr("fd 1 pipe\nfd 2 "));
  EXPECT_THAT(state, Not(HasSubstr("fd 3")));
  EXPECT_FALSE(MaskHas(state, "SigIgn", SIGUSR1)) << state;
  EXPECT_THAT(state, HasSubstr("SigBlk:\t0000000000000000\n"));
}

TEST(Spawn, AnIgnoredSignalThatIsNotResetStaysIgnored) {
  ScopedSignalState signals(SIGUSR1, SIGUSR2);
  // Default options reset nothing, so the SIG_IGN of SIGUSR1 carries over to the child.
  EXPECT_TRUE(MaskHas(StateThroughSpawn({}), "SigIgn", SIGUSR1));
}

TEST(Spawn, StreamsCanBeClosed) {
  SpawnOptions options;
  // kInheritStream on 1 is overridden by StateThroughSpawn's pipe; only 0 and 2 are closed.
  options.streams = {kCloseStream, kInheritStream, kCloseStream};
  const std::string state = StateThroughSpawn(options);
  EXPECT_THAT(state, HasSubstr("fd 1 pipe\n"));
  EXPECT_THAT(state, Not(HasSubstr("fd 0")));
  EXPECT_THAT(state, Not(HasSubstr("fd 2")));
}

TEST(Spawn, NewSessionOrProcessGroup) {
  // The child leads its group either way; it leads a session only when asked to.
  const std::string leads = R"(read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; [ "$pgrp" = $$ ] && )";
  for (const bool session : {false, true}) {
    SpawnOptions options;
    options.newSession = session;
    options.newProcessGroup = !session;
    const std::string sessionCheck = session ? R"([ "$sid" = $$ ])" : R"([ "$sid" != $$ ])";
    EXPECT_EQ(WaitFor(Spawn({"/bin/sh", "-c", leads + sessionCheck}, {}, options)), 0) << session;
  }
}

TEST(Spawn, FailuresNameWhatFailed) {
  TestPipe closedLater;
  SpawnOptions badStream;
  // The descriptor is closed before Spawn, so RequireOpen fails and a plain Error naming standard
  // error must be thrown, not ProgramNotStarted.
  badStream.streams[2] = closedLater.writer.get();
  closedLater.writer.Close();
  try {
    Spawn({"/bin/true"}, {}, badStream);
    ADD_FAILURE() << "started";
  } catch (const ProgramNotStarted&) {
    ADD_FAILURE() << "blamed the program";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "exec: standard error: bad file descriptor");
  }
  try {
    // With a slash, posix_spawnp does no PATH search, so the errno text follows, and Errno() keeps
    // ENOENT for callers.
    Spawn({"/nonexistent/cmd"}, {}, {});
    ADD_FAILURE() << "started";
  } catch (const ProgramNotStarted& e) {
    EXPECT_STREQ(e.what(), R"(exec: "/nonexistent/cmd": no such file or directory)");
    EXPECT_EQ(e.Errno(), ENOENT);
  }
}

}  // namespace
}  // namespace vorn::exec
