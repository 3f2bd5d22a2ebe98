#pragma once

#include <string>
#include <string_view>

namespace vorn::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string Join(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace vorn::test
