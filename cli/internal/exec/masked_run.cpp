#include "internal/exec/masked_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "internal/exec/relay.h"
#include "internal/exec/terminal.h"
#include "internal/util/error.h"
#include "internal/util/unique_fd.h"

namespace vorn::exec {
namespace {

// The terminal device `fd` is on; nothing when it is on none.
std::optional<dev_t> TerminalOf(int fd) {
  struct stat info {};
  if (!isatty(fd) || fstat(fd, &info) != 0) return std::nullopt;
  return info.st_rdev;
}

// One terminal of vorn's, stood in for by a pseudo-terminal for the command.
struct StandIn {
  dev_t terminal;  // vorn's terminal
  int vornFd;      // the first of vorn's standard streams on it
  PseudoTerminal pty;
};

// The command's standard streams and the far ends that vorn copies to and from.
class MaskedStreams {
 public:
  MaskedStreams() {
    for (int fd = 0; fd < 3; ++fd) {
      if (const std::optional<dev_t> terminal = TerminalOf(fd)) {
        child_.streams[fd] = StandInFor(*terminal, fd).pty.Slave();
      } else if (fd > 0) {
        child_.streams[fd] = Pipe(fd);
      }
    }
    if (child_.streams[0] != kInheritStream) {
      // Its own session, with the pseudo-terminal as its controlling terminal, so that Ctrl-C and Ctrl-\ typed
      // through it reach the command's foreground group and no other.
      child_.newSession = true;
      child_.controllingTerminal = standIns_.front().pty.SlavePath();
    }
  }
  MaskedStreams(const MaskedStreams&) = delete;
  MaskedStreams& operator=(const MaskedStreams&) = delete;

  const SpawnOptions& Child() const { return child_; }
  bool InputIsTerminal() const { return child_.newSession; }

  // Once the command has its ends, vorn keeps none open: the end of the command's output shows as its end.
  void CloseChildEnds() {
    pipeEnds_.clear();
    for (StandIn& standIn : standIns_) standIn.pty.CloseSlave();
  }

  // What the relay copies; it owns these descriptors from now on.
  std::vector<RelayedOutput> TakeOutputs() {
    std::vector<RelayedOutput> outputs = std::exchange(pipeOutputs_, {});
    for (const StandIn& standIn : standIns_) {
      util::UniqueFd master(fcntl(standIn.pty.Master(), F_DUPFD_CLOEXEC, 3));
      if (master.get() < 0) throw SystemError("dup", "pseudo-terminal", errno);
      outputs.push_back({std::move(master), OutputFdOf(standIn)});
    }
    return outputs;
  }

  RelayedInput Input(RawMode& raw) const { return {STDIN_FILENO, standIns_.front().pty.Master(), raw}; }

  WindowPairs Windows() const {
    WindowPairs windows;
    for (const StandIn& standIn : standIns_) windows.emplace_back(standIn.vornFd, standIn.pty.Master());
    return windows;
  }

 private:
  StandIn& StandInFor(dev_t terminal, int fd) {
    for (StandIn& standIn : standIns_) {
      if (standIn.terminal == terminal) return standIn;
    }
    StandIn& standIn = standIns_.emplace_back(StandIn{terminal, fd, PseudoTerminal()});
    termios modes{};
    if (tcgetattr(fd, &modes) == 0) {
      // Without raw mode vorn's terminal turns line feeds into CR LF itself.
      if (!isatty(STDIN_FILENO)) modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
      tcsetattr(standIn.pty.Slave(), TCSANOW, &modes);
    }
    CopyWindowSize(fd, standIn.pty.Master());
    return standIn;
  }

  // The write end for the command's `fd`; the read end is relayed to vorn's.
  int Pipe(int fd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", "", errno);
    pipeOutputs_.push_back({util::UniqueFd(ends[0]), fd});
    pipeEnds_.emplace_back(ends[1]);
    return ends[1];
  }

  // Where what the command writes on a pseudo-terminal goes: vorn's output on that terminal, else its input.
  static int OutputFdOf(const StandIn& standIn) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (TerminalOf(fd) == standIn.terminal) return fd;
    }
    return standIn.vornFd;
  }

  std::vector<StandIn> standIns_;
  std::vector<RelayedOutput> pipeOutputs_;  // the read ends, until TakeOutputs hands them to the relay
  std::vector<util::UniqueFd> pipeEnds_;    // the command's ends of the pipes, until it has them
  SpawnOptions child_;
};

// The relay on a thread of its own while the command runs; ending it waits for the output still under way.
class RelayThread {
 public:
  explicit RelayThread(Relay& relay) : relay_(relay) {
    thread_ = std::thread([this] {
      try {
        relay_.Run();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  ~RelayThread() { Finish(); }
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  // Throws what the relay failed with.
  void Finish() {
    if (!thread_.joinable()) return;
    relay_.CommandEnded();
    thread_.join();
  }
  void RethrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  Relay& relay_;
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace

// Declared in the order they must be made; they go in reverse, the relay before the modes it may change.
struct MaskedOutput::Parts {
  explicit Parts(mask::Automaton automaton)
      : raw(streams.InputIsTerminal() ? std::make_optional<RawMode>(STDIN_FILENO) : std::nullopt),
        relay(std::move(automaton), streams.TakeOutputs(), raw ? std::make_optional(streams.Input(*raw)) : std::nullopt,
              streams.Windows()),
        relayThread(relay) {}

  MaskedStreams streams;
  std::optional<RawMode> raw;
  Relay relay;
  RelayThread relayThread;
};

MaskedOutput::MaskedOutput(mask::Automaton automaton) : parts_(std::make_unique<Parts>(std::move(automaton))) {}

// A failure on the way closes the command's ends first, so that the relay ends with the command's output.
MaskedOutput::~MaskedOutput() { CloseChildEnds(); }

const SpawnOptions& MaskedOutput::Child() const { return parts_->streams.Child(); }

bool MaskedOutput::KeepsRaw(int fd) const {
  const std::optional<dev_t> terminal = TerminalOf(fd);
  return parts_->raw && terminal && terminal == TerminalOf(STDIN_FILENO);
}

void MaskedOutput::Remask(mask::Automaton automaton) { parts_->relay.Remask(std::move(automaton)); }

void MaskedOutput::CloseChildEnds() { parts_->streams.CloseChildEnds(); }

void MaskedOutput::Finish() {
  CloseChildEnds();
  parts_->relayThread.Finish();
  parts_->relayThread.RethrowFailure();
}

int RunMasked(const std::vector<std::string>& args, const EnvMap& env, mask::Automaton automaton,
              const std::function<void()>& whileRunning) {
  MaskedOutput output(std::move(automaton));
  const int status = Run(
      args, env,
      [&] {
        output.CloseChildEnds();
        if (whileRunning) whileRunning();
      },
      output.Child());
  output.Finish();
  return status;
}

}  // namespace vorn::exec
