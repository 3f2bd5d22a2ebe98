#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "test/support/temp_dir.h"

namespace vorn::test {

// Points HOME at a fresh temporary directory and sets the umask to 022 for the object's lifetime, so that tests
// of files under ~/.vorn see predictable paths and modes; both are restored afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return dir_.Path(); }
  std::string Join(std::string_view relative) const { return dir_.Join(relative); }

 private:
  TempDir dir_;
  std::optional<std::string> savedHome_;
  mode_t savedUmask_;
};

}  // namespace vorn::test
