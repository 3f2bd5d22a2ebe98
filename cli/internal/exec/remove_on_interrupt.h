#pragma once

#include <string>

namespace vorn::exec {

// While it lives, SIGINT, SIGTERM and SIGHUP remove the file at `path` (which must outlive this object) before they
// end the process as they normally would, so that an interrupted step leaves no temporary file behind. An
// interrupt that this process ignores stays ignored. Only one RemoveOnInterrupt may live at a time.
class RemoveOnInterrupt {
 public:
  explicit RemoveOnInterrupt(const std::string& path);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
};

}  // namespace vorn::exec
