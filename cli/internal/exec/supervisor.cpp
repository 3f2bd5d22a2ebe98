#include "internal/exec/supervisor.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "internal/exec/child.h"
#include "internal/exec/detached.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::exec {

using Clock = std::chrono::steady_clock;

namespace {

// A real-time signal as `kill -l` names it: RTMIN, RTMIN+n, RTMAX-n, RTMAX (without SIG).
std::optional<int> ParseRealTimeSignal(std::string_view name) {
  if (name.size() < 5) return std::nullopt;
  const bool fromMin = util::EqualFoldASCII(name.substr(0, 5), "RTMIN");
  if (!fromMin && !util::EqualFoldASCII(name.substr(0, 5), "RTMAX")) return std::nullopt;
  name.remove_prefix(5);
  unsigned offset = 0;
  if (!name.empty()) {
    if (name.front() != (fromMin ? '+' : '-')) return std::nullopt;
    const char* end = name.data() + name.size();
    const auto parsed = std::from_chars(name.data() + 1, end, offset);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  }
  if (offset > static_cast<unsigned>(SIGRTMAX - SIGRTMIN)) return std::nullopt;
  const int shift = static_cast<int>(offset);
  return fromMin ? SIGRTMIN + shift : SIGRTMAX - shift;
}

}  // namespace

std::optional<int> ParseSignal(std::string_view name) {
  if (name.size() > 3 && util::EqualFoldASCII(name.substr(0, 3), "SIG")) name.remove_prefix(3);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation != nullptr && util::EqualFoldASCII(name, abbreviation)) return signal;
  }
  return ParseRealTimeSignal(name);
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation == nullptr ? "signal " + std::to_string(signal) : std::string("SIG") + abbreviation;
}

// The result of one check: the set, or why there is none.
struct Supervisor::Outcome {
  std::optional<SecretSet> set;
  std::string error;
};

// What the helper threads tell the watching thread. They hold it shared, so a thread that outlives the
// supervisor (a check that hangs) still has somewhere to write.
struct Supervisor::Events {
  std::mutex mutex;
  std::condition_variable posted;
  std::set<pid_t> ended;  // commands that have ended and are not reaped yet
  std::optional<Outcome> checked;

  template <class Change>
  void Post(Change&& change) {
    {
      const std::lock_guard lock(mutex);
      change();
    }
    posted.notify_all();
  }
};

namespace {

// Tells `events` when `child` has ended. The thread only waits; the watching thread reaps, so the pid stays
// the child's while signals may still be sent to it.
template <class Events>
void NoticeEnd(const std::shared_ptr<Events>& events, pid_t child, const std::string& command) {
  StartDetached([events, child, command] {
    try {
      AwaitExit(child, command);
    } catch (const Error&) {
      // Reaping it reports the failure.
    }
    events->Post([&] { events->ended.insert(child); });
  });
}

}  // namespace

Supervisor::Supervisor(std::vector<std::string> args, WatchOptions options, WatchHooks hooks)
    : args_(std::move(args)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      events_(std::make_shared<Events>()) {}

Supervisor::~Supervisor() = default;

int Supervisor::Run(SecretSet initial, const EnvMap& env) {
  current_ = std::move(initial);
  forwarder_ = std::make_unique<SignalForwarder>();
  StartCommand(env);
  if (hooks_.started) hooks_.started();
  Clock::time_point nextCheck = Clock::now() + (options_.checkAtStart ? Clock::duration() : options_.interval);
  for (;;) {
    std::unique_lock lock(events_->mutex);
    const auto happened = [&] { return events_->ended.contains(child_) || events_->checked.has_value(); };
    if (checking_) {
      events_->posted.wait(lock, happened);
    } else {
      events_->posted.wait_until(lock, nextCheck, happened);
    }
    if (events_->ended.contains(child_)) break;
    std::optional<Outcome> outcome = std::exchange(events_->checked, std::nullopt);
    lock.unlock();
    if (outcome) {
      checking_ = false;
      OnChecked(*outcome);
      nextCheck = Clock::now() + (retryIn_.count() != 0 ? retryIn_ : options_.interval);
    } else if (!checking_) {
      StartCheck();
    }
  }
  forwarder_.reset();  // before reaping, so that no signal can be passed on to a pid that was freed
  return ReapCommand();
}

void Supervisor::AwaitCheck(std::chrono::milliseconds limit) {
  if (!checking_) return;
  std::unique_lock lock(events_->mutex);
  events_->posted.wait_for(lock, limit, [&] { return events_->checked.has_value(); });
}

void Supervisor::StartCommand(const EnvMap& env) {
  child_ = StartChild(args_, env, *forwarder_, options_.child);
  forwarder_->Target(child_);
  NoticeEnd(events_, child_, args_.front());
}

void Supervisor::StartCheck() {
  checking_ = true;
  StartDetached([events = events_, check = hooks_.check] {
    Outcome outcome;
    try {
      outcome.set = check();
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    events->Post([&] { events->checked = std::move(outcome); });
  });
}

void Supervisor::OnChecked(const Outcome& outcome) {
  if (!outcome.set) {
    if (retryIn_.count() == 0) hooks_.report("vorn: warning: " + outcome.error + "; keeping the running command\n");
    retryIn_ = retryIn_.count() == 0 ? std::max(options_.interval / 8, std::chrono::milliseconds(1))
                                     : std::min(retryIn_ * 2, options_.interval);
    return;
  }
  if (retryIn_.count() != 0) {
    hooks_.report("vorn: the service answers again\n");
    retryIn_ = {};
  }
  const std::string changes = DescribeChanges(current_, *outcome.set);
  if (!changes.empty()) ApplyChange(*outcome.set, changes);
}

void Supervisor::ApplyChange(SecretSet next, const std::string& changes) {
  const std::string action = options_.signal ? "sending " + SignalName(*options_.signal) : "restarting";
  hooks_.report("vorn: secrets changed (" + changes + "); " + action + "\n");
  try {
    hooks_.apply(next);
  } catch (const std::exception& e) {
    // The command keeps what it has; the next check finds the same change and tries again.
    hooks_.report("vorn: warning: " + std::string(e.what()) + "; keeping the running command\n");
    return;
  }
  current_ = std::move(next);
  if (options_.signal) {
    ::kill(child_, *options_.signal);
  } else {
    Restart();
  }
}

void Supervisor::Restart() {
  const unsigned arrivalsBefore = forwarder_->Arrivals();
  ::kill(child_, SIGTERM);
  if (!AwaitEnd(Clock::now() + options_.grace)) {
    ::kill(child_, SIGKILL);
    AwaitEnd(std::nullopt);
  }
  // A signal for this process during the restart was meant to stop the command, not the old one only: the
  // command stays ended, and Run ends with its status.
  if (forwarder_->Arrivals() != arrivalsBefore) return;
  forwarder_->Untarget();  // what arrives from now on waits for the new command
  ReapCommand();
  StartCommand(hooks_.environment(current_));
}

bool Supervisor::AwaitEnd(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(events_->mutex);
  const auto ended = [&] { return events_->ended.contains(child_); };
  if (!deadline) {
    events_->posted.wait(lock, ended);
    return true;
  }
  return events_->posted.wait_until(lock, *deadline, ended);
}

int Supervisor::ReapCommand() {
  {
    const std::lock_guard lock(events_->mutex);
    events_->ended.erase(child_);  // its pid may come back for a later command
  }
  return Reap(child_, args_.front());
}

}  // namespace vorn::exec
