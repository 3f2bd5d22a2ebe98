#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exec/changes.h"
#include "internal/exec/run.h"
#include "internal/exec/spawn.h"
#include "internal/util/line_sink.h"

namespace vorn::exec {

class SignalForwarder;

// The signal a name such as "HUP", "SIGHUP" or "hup" names; nothing for any other text.
std::optional<int> ParseSignal(std::string_view name);

// "SIGHUP" for SIGHUP.
std::string SignalName(int signal);

struct WatchOptions {
  std::chrono::milliseconds interval{std::chrono::seconds(30)};  // between two checks
  std::chrono::milliseconds grace{std::chrono::seconds(10)};     // from SIGTERM to SIGKILL on a restart
  std::optional<int> signal;  // sent to the command on a change instead of restarting it
  bool checkAtStart = false;  // the first check as soon as the command runs (it started from a snapshot)
  SpawnOptions child;         // every start's standard streams and session (such as a MaskedOutput's)
};

// What the watch asks of the run around it.
struct WatchHooks {
  // One look at the secrets, run on a thread of its own; throws vorn::Error when the service fails. It must own
  // what it uses (captured by value or shared), since a check under way may outlive the watch.
  std::function<SecretSet()> check;
  // The command's environment for a set of secrets.
  std::function<EnvMap(const SecretSet&)> environment;
  // Called with a changed set before the command is signalled or restarted (memory files are rewritten here).
  // When it throws, the command keeps running as it is, with a warning, and the next check tries again.
  std::function<void(const SecretSet&)> apply;
  // Called once the command has first started.
  std::function<void()> started;
  // Where the lines about changes and outages go.
  util::LineSink report;
};

// Keeps a command running with the current secrets. Every interval it checks them; on a change it says which
// names changed (never values), then signals the command or restarts it: SIGTERM, up to `grace` for it to end,
// SIGKILL, and a new start with the new set. A failed check keeps the command running: one warning per outage,
// one line when the service answers again, retries sooner than the interval (backing off up to it).
// Signals sent to this process reach the current command, as with Run; one that arrives while a restart waits for
// the old command to end cancels the new start.
class Supervisor {
 public:
  Supervisor(std::vector<std::string> args, WatchOptions options, WatchHooks hooks);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts the command with `initial`, whose environment is `env`, and returns once it ends by itself, with its
  // status as Run gives it. Throws vorn::Error when the command cannot be started (or started again).
  int Run(SecretSet initial, const EnvMap& env);

  // Gives a check still under way after Run up to `limit` to finish.
  void AwaitCheck(std::chrono::milliseconds limit);

 private:
  struct Events;
  struct Outcome;

  void StartCommand(const EnvMap& env);
  void StartCheck();
  void OnChecked(const Outcome& outcome);
  void ApplyChange(SecretSet next, const std::string& changes);
  void Restart();
  // Whether the command ended before `deadline` (absent: no limit).
  bool AwaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline);
  int ReapCommand();

  std::vector<std::string> args_;
  WatchOptions options_;
  WatchHooks hooks_;
  std::shared_ptr<Events> events_;
  std::unique_ptr<SignalForwarder> forwarder_;  // while Run runs
  SecretSet current_;
  pid_t child_ = 0;
  bool checking_ = false;
  std::chrono::milliseconds retryIn_{0};  // zero while the service answers
};

}  // namespace vorn::exec
