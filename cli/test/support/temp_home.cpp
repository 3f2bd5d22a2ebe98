/*
 * dir_ is built before the constructor body runs, so HOME can point at the fresh directory.
 */
#include "test/support/temp_home.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vorn::test {

TempHome::TempHome() : savedUmask_(::umask(022)) {
  if (const char* home = std::getenv("HOME")) savedHome_ = home;
  ::setenv("HOME", dir_.Path().c_str(), 1);
}

TempHome::~TempHome() {
  // A HOME that was unset before is unset again, not set to empty.
  if (savedHome_) {
    ::setenv("HOME", savedHome_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ::umask(savedUmask_);
}

}  // namespace vorn::test
