// Prints what a process inherits from whoever started it, for tests that compare a program started through vorn
// with the same program started directly: one line per open descriptor (its number and the kind of thing it
// refers to, without inode numbers, which differ between runs) and the signal lines of /proc/self/status.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

namespace {

// "pipe", "socket", "anon_inode" for the kernel's "pipe:[1234]" forms; a file's path as it is.
std::string KindOf(int fd) {
  char target[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (n < 0) return "?";
  const std::string text(target, static_cast<std::size_t>(n));
  return text.starts_with("/") ? text : text.substr(0, text.find(':'));
}

}  // namespace

int main() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  std::set<int> fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir)) fds.insert(std::atoi(entry->d_name));
  }
  closedir(dir);
  for (const int fd : fds) std::cout << "fd " << fd << " " << KindOf(fd) << "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:") || line.starts_with("SigCgt:")) {
      std::cout << line << "\n";
    }
  }
  return 0;
}
