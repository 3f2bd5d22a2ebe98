/*
 * Starts a child with posix_spawn or posix_spawnp and returns its pid without waiting. Spawn first
 * builds file actions that place the chosen streams on 0 to 2 and close every descriptor above 2
 * that this process did not inherit. It then sets attributes for an empty signal mask, the reset
 * signals at default and an optional new session or group, and makes argv/envp views of the texts.
 * Which descriptors survive depends on inheritedDescriptors, set once by
 * RememberInheritedDescriptors. A setup step that fails throws SystemError naming the step, and a
 * failed start throws ProgramNotStarted built by StartError.
 */
#include "internal/exec/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::exec {
namespace {

// The descriptors above 2 this process was started with, in ascending order; absent when they could not be
// listed. Written once by RememberInheritedDescriptors before any other thread exists, read-only afterwards.
std::optional<std::vector<int>> inheritedDescriptors = std::vector<int>{};

// "." and ".." parse as 0 and fall to the fd > 2 test; the directory's own descriptor is skipped
// because it exists only while listing. readdir gives no order, so the sort provides the ascending
// order AddStreamsAndClosing relies on.
std::optional<std::vector<int>> ListOpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Throws for a failed posix_spawn* call, naming the step.
void Check(int err, const char* step) {
  // A zero result passes; any other is the errno value, reported as "exec: <step>: <reason>".
  if (err != 0) throw SystemError("exec:", step, err);
}

class FileActions {
 public:
  // A failed init throws from the constructor, so destroy is never called on an uninitialized
  // object.
  FileActions() { Check(posix_spawn_file_actions_init(&actions_), "file actions"); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void Dup2(int fd, int target) { Check(posix_spawn_file_actions_adddup2(&actions_, fd, target), "file actions"); }
  // glibc opens after starting the new session, so that a terminal opened here becomes its controlling terminal.
  void Open(int target, const std::string& path) {
    // O_RDWR lets the terminal serve as input and, if wanted, output; the mode 0 is unused without
    // O_CREAT.
    Check(posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), O_RDWR, 0), "file actions");
  }
  void Close(int fd) { Check(posix_spawn_file_actions_addclose(&actions_, fd), "file actions"); }
  // glibc's closefrom action closes every descriptor from fd upward in the child.
  void CloseFrom(int fd) { Check(posix_spawn_file_actions_addclosefrom_np(&actions_, fd), "file actions"); }
  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { Check(posix_spawnattr_init(&attributes_), "spawn attributes"); }
  ~Attributes() { posix_spawnattr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // Non-const, because the posix_spawnattr_set* calls take a mutable pointer.
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

void RequireOpen(int fd, const char* stream) {
  // Checks in this process that the descriptor is open, so a closed one gives "exec: standard
  // output: bad file descriptor". Otherwise the failed dup2 would surface as posix_spawn's error
  // and StartError would blame the program.
  if (::fcntl(fd, F_GETFD) == -1) throw SystemError("exec:", stream, errno);
}

// Puts the chosen descriptors on 0, 1 and 2, then closes everything above 2 that was not inherited.
void AddStreamsAndClosing(FileActions& actions, const SpawnOptions& options) {
  static constexpr std::array<const char*, 3> kNames = {"standard input", "standard output", "standard error"};
  for (int target = 0; target < 3; ++target) {
    const int fd = options.streams[target];
    // The controlling terminal takes precedence over streams[0].
    if (target == 0 && !options.controllingTerminal.empty()) {
      actions.Open(0, options.controllingTerminal);
    } else if (fd == kCloseStream) {
      actions.Close(target);
    } else if (fd != kInheritStream) {
      RequireOpen(fd, kNames[target]);
      actions.Dup2(fd, target);
    }
  }
  // When the listing failed, nothing above 2 is closed here at all.
  if (!inheritedDescriptors) return;
  // File actions run in the order added, so a stream descriptor above 2 is copied onto 0 to 2
  // before being closed. With inherited {5, 9}, this closes 3 and 4, then 6 to 8, then everything
  // from 10; with none, everything from 3.
  int next = 3;
  for (const int kept : *inheritedDescriptors) {
    for (; next < kept; ++next) actions.Close(next);
    next = kept + 1;
  }
  actions.CloseFrom(next);
}

void SetAttributes(Attributes& attributes, const SpawnOptions& options) {
  // The mask and the defaults are always set; an empty resetSignals leaves every disposition as
  // inherited.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (options.newProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
  Check(posix_spawnattr_setflags(attributes.Get(), flags), "spawn attributes");
  const sigset_t none = SpawnOptions::NoSignals();
  Check(posix_spawnattr_setsigmask(attributes.Get(), &none), "spawn attributes");
  Check(posix_spawnattr_setsigdefault(attributes.Get(), &options.resetSignals), "spawn attributes");
  // Process group 0 means the child's own pid, making it the group's leader.
  if (options.newProcessGroup) Check(posix_spawnattr_setpgroup(attributes.Get(), 0), "spawn attributes");
}

// argv/envp views of `texts`, which must outlive them.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  // The exec interfaces take non-const char* but do not write through them, so the cast is only
  // for the type; `texts` must stay alive until the spawn returns.
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  // argv and envp must end with a null pointer.
  pointers.push_back(nullptr);
  return pointers;
}

ProgramNotStarted StartError(const std::string& command, bool searchPath, int errnum) {
  // Only a PATH search for a name without a slash gets the "not found in $PATH" wording;
  // otherwise, as for "/nonexistent/cmd", the errno text follows the quoted command.
  if (searchPath && errnum == ENOENT && command.find('/') == std::string::npos) {
    return {"exec: " + util::Quote(command) + ": executable file not found in $PATH", errnum};
  }
  return {"exec: " + util::Quote(command) + ": " + ErrnoText(errnum), errnum};
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const SpawnOptions& options) {
  // An empty step yields the bare "exec: invalid argument".
  if (args.empty()) throw SystemError("exec", "", EINVAL);
  FileActions actions;
  AddStreamsAndClosing(actions, options);
  Attributes attributes;
  SetAttributes(attributes, options);
  const std::vector<char*> argv = CStrings(args);
  const std::vector<char*> envp = CStrings(env);
  const std::string& command = args.front();
  pid_t child = 0;
  // posix_spawnp searches the PATH of this process's own environment, not envp.
  const auto start = options.searchPath ? posix_spawnp : posix_spawn;
  // err is an errno value, covering both a failed file action and a failed exec of the program.
  const int err = start(&child, command.c_str(), actions.Get(), attributes.Get(), argv.data(), envp.data());
  if (err != 0) throw StartError(command, options.searchPath, err);
  return child;
}

// Replaces the default empty list, under which children get no descriptor above 2, or leaves
// nothing when /proc/self/fd cannot be read.
void RememberInheritedDescriptors() { inheritedDescriptors = ListOpenDescriptors(); }

}  // namespace vorn::exec
