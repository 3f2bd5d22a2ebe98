/*
 * Small filesystem probes for tests: reading a whole file, getting its permission bits, polling
 * until a path appears, and listing a directory sorted. Each reports absence through an empty
 * result, -1 or false instead of an error.
 */
#include "test/support/file_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorn::test {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // 07777 keeps the permission bits plus setuid, setgid and sticky and drops the file-type bits,
  // so a 0644 regular file gives 0644 (420 decimal).
  return static_cast<int>(st.st_mode & 07777);
}

bool WaitForFile(const std::string& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms, and the deadline is checked only after a miss, so a file that is already
  // there returns true even with a zero timeout.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator yields entries in no set order, so sorting makes the result comparable
  // between runs.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorn::test
