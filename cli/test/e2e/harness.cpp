#include "test/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::test {

namespace {

// A pipe whose ends close themselves.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0], write_end = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void CloseWrite() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Feeds stdin and drains stdout/stderr until both close or the deadline passes; returns false on timeout.
bool Communicate(Pipe& in, Pipe& out, Pipe& err, const std::string& input, Result& result,
                 std::chrono::steady_clock::time_point deadline) {
  size_t written = 0;
  if (input.empty()) in.CloseWrite();
  while (out.read_end >= 0 || err.read_end >= 0) {
    std::array<pollfd, 3> fds{{{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}, {in.write_end, POLLOUT, 0}}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(in.write_end, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) in.CloseWrite();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      char buffer[65536];
      const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
      if (n <= 0) {
        pipe.CloseRead();
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  return true;
}

}  // namespace

std::string VornBinary() { return VORN_BINARY; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

Sandbox::Sandbox() {
  std::filesystem::create_directories(Home());
  std::filesystem::create_directories(Work());
  env = {{"HOME", Home()}, {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
         {"VORN_UPDATE_CHECK", "0"}};
}

std::string Sandbox::WorkPath(const std::string& relative) const {
  return relative.empty() ? Work() : Work() + "/" + relative;
}

void Sandbox::WriteWorkFile(const std::string& relative, const std::string& text) const {
  const std::filesystem::path path = WorkPath(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void Sandbox::Login(const std::string& apiURL, const std::string& token) {
  std::filesystem::create_directories(Home() + "/.vorn");
  std::ofstream(Home() + "/.vorn/credentials")
      << R"({"api_url":")" << apiURL << R"(","access_token":")" << token << R"(","access_token_exp":0})";
}

void Sandbox::Repo(const std::string& project, const std::string& defaultEnv, const std::string& folder) const {
  std::string text = "project: " + project + "\n";
  if (!defaultEnv.empty()) text += "defaultEnv: " + defaultEnv + "\n";
  WriteWorkFile(folder.empty() ? "vorn.yaml" : folder + "/vorn.yaml", text);
}

Result Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  std::map<std::string, std::string> variables = env;
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> envp_text;
  for (const auto& [name, value] : variables) envp_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envp_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{VornBinary()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  const std::string cwd = WorkPath(options.cwd);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + VornBinary());
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();

  Result result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  if (!Communicate(in, out, err, options.stdin_text.value_or(""), result, deadline)) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = DecodeStatus(status);
  return result;
}

}  // namespace vorn::test
