#include "test/support/temp_home.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vorn::test {

TempHome::TempHome() : saved_umask_(::umask(022)) {
  if (const char* home = std::getenv("HOME")) saved_home_ = home;
  ::setenv("HOME", dir_.Path().c_str(), 1);
}

TempHome::~TempHome() {
  if (saved_home_) {
    ::setenv("HOME", saved_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ::umask(saved_umask_);
}

}  // namespace vorn::test
