#include "internal/exec/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "internal/util/error.h"

namespace vorn::exec {
namespace {

// Large enough to take what a pipe or a pseudo-terminal holds in one read.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;

// The wake-up pipe of the one Relay that copies window sizes; a signal handler may only touch lock-free atomics.
std::atomic<int> windowChangeFd{-1};

extern "C" void NoteWindowChange(int) {
  const int savedErrno = errno;
  if (const int fd = windowChangeFd.load(); fd >= 0) [[maybe_unused]]
    auto ignored = write(fd, "w", 1);
  errno = savedErrno;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Relay::Relay(mask::Automaton automaton, std::vector<RelayedOutput> outputs, std::optional<RelayedInput> input,
             WindowPairs windows)
    : automaton_(std::make_unique<const mask::Automaton>(std::move(automaton))),
      input_(input),
      windows_(std::move(windows)) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("relay", "", errno);
  wakeReader_ = util::UniqueFd(wake[0]);
  wakeWriter_ = util::UniqueFd(wake[1]);
  outputs_.reserve(outputs.size());
  for (RelayedOutput& output : outputs) outputs_.emplace_back(*automaton_, std::move(output));
  buffer_.resize(kReadSize);
  // Keys wait in pendingInput_ rather than block the copying of output while the command reads none.
  if (input_) SetNonBlocking(input_->to);
  if (!windows_.empty()) {
    windowChangeFd.store(wakeWriter_.get());
    struct sigaction note {};
    note.sa_handler = NoteWindowChange;
    sigemptyset(&note.sa_mask);
    note.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &note, &previousWindowChange_);
  }
}

Relay::~Relay() {
  if (!windows_.empty()) {
    sigaction(SIGWINCH, &previousWindowChange_, nullptr);
    windowChangeFd.store(-1);
  }
}

void Relay::CommandEnded() { [[maybe_unused]] auto ignored = write(wakeWriter_.get(), "e", 1); }

void Relay::Remask(mask::Automaton automaton) {
  auto next = std::make_unique<const mask::Automaton>(std::move(automaton));
  const std::lock_guard lock(mutex_);
  for (Output& output : outputs_) output.stream.Rebase(*next);
  automaton_ = std::move(next);
}

void Relay::Run() {
  // A reader of vorn's output that went away shows as EPIPE on the write, not as a signal that ends vorn.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  while (Step()) {
  }
  const std::lock_guard lock(mutex_);
  for (Output& output : outputs_) CloseOutput(output);
}

// One wait for anything to do, and doing it; false once the relay is done.
bool Relay::Step() {
  std::unique_lock lock(mutex_);
  std::vector<pollfd> fds{{wakeReader_.get(), POLLIN, 0}};
  for (const Output& output : outputs_) {
    if (output.Open()) fds.push_back({output.ends.from.get(), POLLIN, 0});
  }
  if (fds.size() == 1) return false;
  const bool forwarding = input_ && !commandEnded_;
  if (forwarding) {
    fds.push_back(pendingInput_.empty() ? pollfd{input_->from, POLLIN, 0} : pollfd{input_->to, POLLOUT, 0});
  }
  const int timeout = Timeout(Clock::now());
  lock.unlock();
  const int ready = poll(fds.data(), fds.size(), timeout);
  lock.lock();
  if (ready < 0) {
    if (errno == EINTR) return true;
    throw SystemError("relay", "", errno);
  }
  if (ready == 0 && commandEnded_) return false;
  if (fds[0].revents != 0) ReadWakeUps();
  std::size_t next = 1;
  for (Output& output : outputs_) {
    if (output.Open() && fds[next++].revents != 0) ReadOutput(output);
  }
  if (forwarding && fds.back().revents != 0) {
    if (pendingInput_.empty()) {
      ReadInput();
    } else {
      WritePendingInput();
    }
  }
  FlushDue(Clock::now());
  return true;
}

// Until the command ends: no timeout unless bytes are held back. After: a pause in all output ends the relay, so
// that something the command left running with its outputs open does not keep vorn waiting.
int Relay::Timeout(Clock::time_point now) const {
  if (commandEnded_) return static_cast<int>(kPause.count());
  std::optional<Clock::time_point> first;
  for (const Output& output : outputs_) {
    if (output.Open() && output.stream.Held() > 0) first = std::min(first.value_or(output.flushAt), output.flushAt);
  }
  if (!first) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*first - now);
  return static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
}

void Relay::ReadOutput(Output& output) {
  const ssize_t got = read(output.ends.from.get(), buffer_.data(), buffer_.size());
  if (got > 0) {
    masked_.clear();
    output.stream.Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)), masked_);
    Write(output, masked_);
    output.flushAt = Clock::now() + kPause;
    return;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  CloseOutput(output);  // the end, or EIO: the last holder of the command's terminal has closed it
}

void Relay::CloseOutput(Output& output) {
  if (!output.Open()) return;
  masked_.clear();
  output.stream.Flush(masked_);
  Write(output, masked_);
  output.ends.from = util::UniqueFd();
}

void Relay::Write(Output& output, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(output.ends.to, text.data() + done, text.size() - done);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (errno == EAGAIN) {
      pollfd writable{output.ends.to, POLLOUT, 0};
      poll(&writable, 1, -1);
    } else if (errno != EINTR) {
      // Where vorn's output has gone, the command's writes now fail too, as they would without vorn between.
      output.ends.from = util::UniqueFd();
      return;
    }
  }
}

void Relay::FlushDue(Clock::time_point now) {
  for (Output& output : outputs_) {
    if (!output.Open() || output.stream.Held() == 0 || output.flushAt > now) continue;
    masked_.clear();
    output.stream.Flush(masked_);
    Write(output, masked_);
  }
}

void Relay::ReadWakeUps() {
  char notes[64];
  ssize_t got = 0;
  while ((got = read(wakeReader_.get(), notes, sizeof notes)) > 0) {
    const std::string_view seen(notes, static_cast<std::size_t>(got));
    if (seen.find('e') != std::string_view::npos) commandEnded_ = true;
    if (seen.find('w') != std::string_view::npos) CopyWindowSizes();
  }
}

void Relay::ReadInput() {
  char keys[4096];
  const ssize_t got = read(input_->from, keys, sizeof keys);
  if (got > 0) return ForwardInput(std::string_view(keys, static_cast<std::size_t>(got)));
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // vorn's terminal has hung up: so does the command's.
  if (const pid_t group = tcgetpgrp(input_->to); group > 0) kill(-group, SIGHUP);
  input_.reset();
}

// Keys go through unchanged, except the suspend character while the command's terminal would turn it into a
// stop signal: its session is not vorn's, so vorn stops them both itself.
void Relay::ForwardInput(std::string_view keys) {
  termios inner{};
  const bool suspends =
      tcgetattr(input_->to, &inner) == 0 && (inner.c_lflag & ISIG) != 0 && inner.c_cc[VSUSP] != _POSIX_VDISABLE;
  const std::size_t at = suspends ? keys.find(static_cast<char>(inner.c_cc[VSUSP])) : std::string_view::npos;
  pendingInput_.append(keys.substr(0, at));
  WritePendingInput();
  if (at == std::string_view::npos) return;
  Suspend();
  if (at + 1 < keys.size()) ForwardInput(keys.substr(at + 1));
}

void Relay::WritePendingInput() {
  while (!pendingInput_.empty()) {
    const ssize_t wrote = write(input_->to, pendingInput_.data(), pendingInput_.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) return;
    if (wrote < 0) return pendingInput_.clear();
    pendingInput_.erase(0, static_cast<std::size_t>(wrote));
  }
}

// Stops the command's foreground group and then vorn, with vorn's terminal as it was before; continued (fg),
// takes the terminal back and continues the command.
void Relay::Suspend() {
  const pid_t group = tcgetpgrp(input_->to);
  if (group > 0) kill(-group, SIGSTOP);
  input_->raw.Restore();
  // Sent to this thread, so that it stops here, before going on; one sent to the process could be taken by
  // another thread while this one carries on for a moment.
  raise(SIGSTOP);
  input_->raw.Enter();
  CopyWindowSizes();
  if (group > 0) kill(-group, SIGCONT);
}

void Relay::CopyWindowSizes() const {
  for (const auto& [terminal, master] : windows_) CopyWindowSize(terminal, master);
}

}  // namespace vorn::exec
