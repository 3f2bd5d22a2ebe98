/*
 * Drives a Supervisor over a real `sh -c` command and judges it only by what shows from outside.
 * Answers scripts the service one result per check, so each push decides what the next check
 * finds. Fifo collects the lines the command writes: one "start $FOO" per start and one per
 * trapped signal. Watched wires both into the hooks, runs Run on an async thread, and records the
 * applied sets and the report lines. Each test waits for "start a", pushes answers, reads the FIFO
 * in order, and then compares Finish's status, the reports and the applied sets.
 */
#include "internal/exec/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "test/support/child_process.h"
#include "test/support/temp_dir.h"

namespace vorn::exec {
namespace {

using namespace std::chrono_literals;
using test::Deadline;
using test::DeadlineIn;

TEST(ParseSignal, NamesWithOrWithoutSIGInAnyCase) {
  EXPECT_EQ(ParseSignal("HUP"), SIGHUP);
  EXPECT_EQ(ParseSignal("SIGUSR1"), SIGUSR1);
  EXPECT_EQ(ParseSignal("term"), SIGTERM);
  EXPECT_EQ(ParseSignal("sigint"), SIGINT);
  EXPECT_EQ(ParseSignal("SIGRTMIN"), SIGRTMIN);
  EXPECT_EQ(ParseSignal("rtmin+3"), SIGRTMIN + 3);
  EXPECT_EQ(ParseSignal("RTMAX-1"), SIGRTMAX - 1);
  EXPECT_EQ(ParseSignal("SIGRTMAX"), SIGRTMAX);
  // Real-time offsets run from 0 to SIGRTMAX - SIGRTMIN, so one past that fails the range check.
  // The other bad names hit an empty offset, a sign that does not match its end, or from_chars
  // refusing a sign, a space or trailing text.
  const std::string pastTheEnd = "RTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN + 1);
  const std::vector<std::string> bads = {"",       "SIG",      "HUPP",     "1",        "RTMIN-1", "RTMAX+1",
                                         "RTMIN+", "RTMIN+-1", "RTMIN+1x", "RTMIN+ 1", pastTheEnd};
  for (const std::string& bad : bads) {
    EXPECT_EQ(ParseSignal(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(SIGRTMIN + 2), "SIGRTMIN+2");
}

// What the service answers, one check at a time: each check waits for the test's next answer, so the test
// decides when checks end and what they find. An absent answer is an outage.
class Answers {
 public:
  void Push(std::optional<SecretSet> answer) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(answer));
    }
    pushed_.notify_all();
  }
  // Every check from now on fails at once, so that none is left waiting.
  void Close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      // At the front it comes before any answer still queued, and Next never pops it once closed,
      // so every waiting or later check throws at once.
      queue_.push_front(std::nullopt);
    }
    pushed_.notify_all();
  }

  // Blocks until an answer is queued; an absent one throws, and that text becomes the outage
  // warning, as in "api 503: down".
  SecretSet Next() {
    std::unique_lock lock(mutex_);
    pushed_.wait(lock, [&] { return !queue_.empty(); });
    std::optional<SecretSet> answer = std::move(queue_.front());
    if (!closed_) queue_.pop_front();
    if (!answer) throw Error("api 503: down");
    return std::move(*answer);
  }

 private:
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<std::optional<SecretSet>> queue_;
  bool closed_ = false;
};

SecretSet Foo(const std::string& value) { return {{{"FOO", value}}, std::nullopt}; }

// The lines the commands write to a FIFO, read with a deadline: each start says "start $FOO", and the trapped
// signals say their names.
class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    // The read end opens first and without blocking, since a blocking read-only open of a FIFO
    // waits for a writer; the write end opened after it then finds a reader.
    reader_ = test::UniqueFd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    keepOpen_ = test::UniqueFd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));  // no end of file between writers
  }
  const std::string& Path() const { return path_; }

  std::string ReadLine(Deadline deadline) {
    for (;;) {
      if (const size_t newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{reader_.get(), POLLIN, 0};
      // A line that never comes gives this text instead of a hang, so EXPECT_EQ shows it as a
      // mismatch; a read that gets nothing goes back to poll.
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "(nothing in time)";
      char chunk[256];
      const ssize_t n = ::read(reader_.get(), chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  std::string path_;
  test::UniqueFd reader_, keepOpen_;
  std::string buffer_;
};

// A supervisor over a shell command, run on a thread of its own, with the service scripted by Answers.
class Watched {
 public:
  // Each start writes "start $FOO", then waits for the done file and exits 7, so a status of 7
  // means the last command started ended by itself, while a trap's exit gives another status.
  Watched(const std::string& traps, WatchOptions options = Quick())
      : fifo_(dir_.Join("fifo")), answers_(std::make_shared<Answers>()) {
    const std::string script =
        traps + " echo \"start $FOO\" > \"$FIFO\"; while [ ! -e \"$DONE\" ]; do sleep 0.02; done; exit 7";
    // The check captures the shared Answers, not this, because a check under way may outlive the
    // Watched; failNextApply is cleared as it throws, so only one apply fails, and applied holds
    // only sets whose apply returned.
    WatchHooks hooks{[answers = answers_] { return answers->Next(); },
                     [this](const SecretSet& set) { return environment(set); },
                     [this](const SecretSet& set) {
                       if (std::exchange(failNextApply, false)) throw Error("write s.env: no space left on device");
                       applied.push_back(set);
                     },
                     {},
                     [this](std::string_view line) {
                       const std::lock_guard lock(mutex_);
                       reports_.emplace_back(line);
                     }};
    supervisor_ = std::make_unique<Supervisor>(std::vector<std::string>{"sh", "-c", script}, options, std::move(hooks));
  }
  // A check still blocked in Next then fails at once, so its detached thread can end.
  ~Watched() { answers_->Close(); }

  // With a 1ms interval each check starts almost as soon as the last one ends, so the pushes alone
  // pace the checks; the long grace gives a TERM trap time to answer.
  static WatchOptions Quick() {
    WatchOptions options;
    options.interval = 1ms;
    options.grace = 10s;
    return options;
  }

  void Start(const SecretSet& initial) {
    status_ =
        std::async(std::launch::async, [this, initial] { return supervisor_->Run(initial, environment(initial)); });
  }
  Answers& Service() { return *answers_; }
  std::string Next() { return fifo_.ReadLine(DeadlineIn(20s)); }
  // Lets the command end by itself; Run's status.
  int Finish() {
    ::close(::open(dir_.Join("done").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // The done file ends the command's wait loop; -100, which no exit status can be, marks a Run
    // that did not return in time.
    return status_.wait_for(20s) == std::future_status::ready ? status_.get() : -100;
  }
  std::vector<std::string> Reports() {
    const std::lock_guard lock(mutex_);
    return reports_;
  }

  std::vector<SecretSet> applied;
  bool failNextApply = false;

 private:
  EnvMap environment(const SecretSet& set) const {
    EnvMap env = MergeEnv(ProcessEnviron(), set.secrets, std::nullopt);
    env["FIFO"] = fifo_.Path();
    env["DONE"] = dir_.Join("done");
    return env;
  }

  // Declared before fifo_, which is built from dir_.Join in the initializer list; members are
  // initialized in declaration order.
  test::TempDir dir_;
  Fifo fifo_;
  std::shared_ptr<Answers> answers_;
  std::unique_ptr<Supervisor> supervisor_;
  // A future from std::async waits for its task when destroyed; being declared after supervisor_,
  // it is destroyed first, so the Supervisor is not destroyed while Run still runs.
  std::future<int> status_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

// The trap writes "TERM" and exits 0, so a restart's SIGTERM ends the command well within the
// grace.
constexpr char kTermTrap[] = "trap 'echo TERM > \"$FIFO\"; exit 0' TERM;";

TEST(Supervisor, RestartsOnlyWhenTheSecretsChange) {
  Watched watched(kTermTrap);
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  watched.Service().Push(Foo("a"));  // unchanged: had it restarted, "TERM" and "start a" would come next
  // Each check waits for its own answer, so this is what the second check finds; FOO differs,
  // which gives "FOO changed" and one restart.
  watched.Service().Push(Foo("b"));
  EXPECT_EQ(watched.Next(), "TERM");
  EXPECT_EQ(watched.Next(), "start b");
  EXPECT_EQ(watched.Finish(), 7);
  EXPECT_EQ(watched.Reports(), std::vector<std::string>{"vorn: secrets changed (FOO changed); restarting\n"});
  ASSERT_EQ(watched.applied.size(), 1u);
  EXPECT_EQ(watched.applied[0], Foo("b"));
}

TEST(Supervisor, AFlappingServiceCostsOneLinePerOutageAndNoRestart) {
  Watched watched(kTermTrap);
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  // With a 1ms interval, the first failure warns and sets retryIn_ to max(1ms / 8, 1ms) = 1ms, and
  // the next two keep it at min(2ms, 1ms) = 1ms without a line. The first answer reports the
  // service back, the next failure warns again, and the last unchanged answer is silent.
  for (const bool answers : {false, false, false, true, false, true, true}) {
    watched.Service().Push(answers ? std::optional(Foo("a")) : std::nullopt);
  }
  watched.Service().Push(Foo("b"));  // the one real change after all that
  EXPECT_EQ(watched.Next(), "TERM");
  EXPECT_EQ(watched.Next(), "start b");
  EXPECT_EQ(watched.Finish(), 7);
  const std::string outage = "vorn: warning: api 503: down; keeping the running command\n";
  const std::string back = "vorn: the service answers again\n";
  EXPECT_EQ(watched.Reports(), (std::vector<std::string>{outage, back, outage, back,
                                                         "vorn: secrets changed (FOO changed); restarting\n"}));
}

TEST(Supervisor, ACommandThatIgnoresSIGTERMIsKilledAfterTheGrace) {
  WatchOptions options = Watched::Quick();
  options.grace = 100ms;
  // The command ignores SIGTERM, so no "TERM" line comes; after 100ms it gets SIGKILL, and the
  // next line is the new start's.
  Watched watched("trap '' TERM;", options);
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  watched.Service().Push(Foo("b"));
  EXPECT_EQ(watched.Next(), "start b");
  EXPECT_EQ(watched.Finish(), 7);
}

TEST(Supervisor, ASignalDuringTheRestartEndsTheCommandInsteadOfStartingItAgain) {
  // The TERM trap writes but does not exit, so the restart waits out its grace. The USR1 trap
  // exits 3, and a signal arriving then makes Restart return without a new start, which leaves Run
  // to reap the old command.
  Watched watched("trap 'echo TERM > \"$FIFO\"' TERM; trap 'echo USR1 > \"$FIFO\"; exit 3' USR1;");
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  watched.Service().Push(Foo("b"));
  EXPECT_EQ(watched.Next(), "TERM");  // ignored: the restart waits out its grace
  ::kill(::getpid(), SIGUSR1);        // as a supervisor stopping vorn would
  EXPECT_EQ(watched.Next(), "USR1");
  EXPECT_EQ(watched.Finish(), 3);  // the old command's status; a new one would have ended with 7
}

TEST(Supervisor, AChangeThatCannotBeAppliedKeepsTheCommandAndIsTriedAgain) {
  Watched watched(kTermTrap);
  // The first apply throws after the change was reported, so current_ stays at "a" and the second
  // "b" is a change again: two change lines around one warning, and a single entry in applied.
  watched.failNextApply = true;
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  watched.Service().Push(Foo("b"));  // cannot be applied: the command keeps running
  watched.Service().Push(Foo("b"));  // found again, applied, restarted
  EXPECT_EQ(watched.Next(), "TERM");
  EXPECT_EQ(watched.Next(), "start b");
  EXPECT_EQ(watched.Finish(), 7);
  const std::string changed = "vorn: secrets changed (FOO changed); restarting\n";
  EXPECT_EQ(
      watched.Reports(),
      (std::vector<std::string>{
          changed, "vorn: warning: write s.env: no space left on device; keeping the running command\n", changed}));
  EXPECT_EQ(watched.applied, std::vector<SecretSet>{Foo("b")});
}

TEST(Supervisor, WithASignalTheCommandIsSignalledOncePerChangeAndKeepsRunning) {
  WatchOptions options = Watched::Quick();
  options.signal = SIGHUP;
  Watched watched("trap 'echo HUP > \"$FIFO\"' HUP;", options);
  watched.Start(Foo("a"));
  EXPECT_EQ(watched.Next(), "start a");
  watched.Service().Push(Foo("b"));
  EXPECT_EQ(watched.Next(), "HUP");
  // This "b" matches the set just applied and stays silent; "c" is the next change, so exactly two
  // HUP lines and two reports follow.
  watched.Service().Push(Foo("b"));
  watched.Service().Push(Foo("c"));
  EXPECT_EQ(watched.Next(), "HUP");
  EXPECT_EQ(watched.Finish(), 7);  // the same command all along: a restart would have said "start"
  EXPECT_EQ(watched.Reports(), (std::vector<std::string>{"vorn: secrets changed (FOO changed); sending SIGHUP\n",
                                                         "vorn: secrets changed (FOO changed); sending SIGHUP\n"}));
  EXPECT_EQ(watched.applied, (std::vector<SecretSet>{Foo("b"), Foo("c")}));
}

}  // namespace
}  // namespace vorn::exec
