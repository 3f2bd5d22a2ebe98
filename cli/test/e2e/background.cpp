/*
 * Starts the vorn binary without waiting for it and captures its output in files. A test can then
 * signal it, reap it with a deadline, or poll for a file it creates. The constructor builds argv
 * and envp as C strings and puts the redirections, the working folder and a new process group into
 * a SpawnSetup before calling posix_spawn. Wait polls with WNOHANG, and the destructor kills the
 * whole group and reaps the child if Wait did not.
 */
#include "test/e2e/background.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorn::test {

namespace {

constexpr std::chrono::milliseconds kPollStep{10};

// Owns a posix_spawn attribute set and file-action list for the duration of one spawn.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pointers point into `texts`, which must stay alive and unresized until the spawn; the
// trailing null ends the array.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

BackgroundRun::BackgroundRun(const Sandbox& sandbox, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  // Entries from `env` replace the sandbox's entries of the same name, and the map keeps the list
  // sorted by name.
  std::map<std::string, std::string> variables = sandbox.env;
  for (const auto& [name, value] : env) variables[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  std::vector<std::string> argvText{VornBinary()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> envp = CStrings(envText);
  std::vector<char*> argv = CStrings(argvText);

  SpawnSetup setup;
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's group id its own pid, so killpg(pid_) reaches it and whatever it
  // starts in that group.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  const std::string out = output_.Join("out"), err = output_.Join("err");
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&setup.actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string cwd = sandbox.Work();
  // The folder changes in the child only; the test's own working folder stays put.
  posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
  // posix_spawn returns an error number rather than setting errno, and it does not search PATH, so
  // argv[0] must be the binary's path.
  if (posix_spawn(&pid_, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + VornBinary());
  }
}

BackgroundRun::~BackgroundRun() {
  ::killpg(pid_, SIGKILL);
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
}

void BackgroundRun::Signal(int signal) const { ::kill(pid_, signal); }

Result BackgroundRun::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // waitpid returns 0 while the child is still running.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      // The blocking wait after SIGKILL yields death by signal 9, which is reported as 137.
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  reaped_ = true;
  Result result;
  // A death by signal is reported shell style as 128 plus the signal, e.g. SIGTERM gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadText(output_.Join("out"));
  result.err = ReadText(output_.Join("err"));
  return result;
}

bool WaitForFile(const std::string& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms, as Wait does.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

}  // namespace vorn::test
