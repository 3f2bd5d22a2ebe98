#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vorn::util {

// Owns one file descriptor; closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now so that a failing close can be reported: the close's own return value.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, however many writes that takes; a failure is SystemError "write <name>: ...".
void WriteAll(int fd, std::string_view data, const std::string& name);

// Writes all of `data` to `file` (named `path` in errors), cuts a regular file to that length (truncating at the
// end rather than on open: ext4 flushes a file to disk when it is closed after an open that truncated it, which
// made rewriting a few hundred .env files take half a second) and closes it. Failures are SystemError.
void WriteWholeAndClose(UniqueFd& file, const std::string& path, std::string_view data);

}  // namespace vorn::util
