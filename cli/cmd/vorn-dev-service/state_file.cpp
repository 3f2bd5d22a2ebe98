#include "cmd/vorn-dev-service/state_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/util/error.h"
#include "internal/util/files.h"

namespace vorn::devservice {

namespace {

// A file created exclusively under a unique name; removed again unless Commit() renamed it into place.
class TempFile {
 public:
  explicit TempFile(const std::string& beside) {
    std::string pattern = beside + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw SystemError("create", pattern, errno);
    path_ = name.data();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }

  void Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t written = write(fd_, data.data(), data.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw SystemError("write", path_, errno);
      data.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Commit(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw SystemError("close", path_, errno);
    if (std::rename(path_.c_str(), target.c_str()) != 0) throw SystemError("rename", target, errno);
    committed_ = true;
  }

 private:
  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

std::optional<util::JSON> LoadStateFile(const std::string& path) {
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const SystemError& e) {
    if (e.Errno() == ENOENT) return std::nullopt;
    throw;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  try {
    return util::ParseJSON(text);
  } catch (const Error& e) {
    throw Error::Wrap("state file " + path, e);
  }
}

void SaveStateFile(const std::string& path, const util::OrderedJSON& state) {
  TempFile file(path);
  file.Write(util::DumpJSON(state, 2) + "\n");
  file.Commit(path);
}

}  // namespace vorn::devservice
