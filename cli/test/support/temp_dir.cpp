/*
 * Makes a uniquely named directory with mkdtemp and deletes it recursively on destruction.
 */
#include "test/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vorn::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, which is
  // why pattern's own buffer is passed and then kept.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorn-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code swallows failures, e.g. a directory the test already removed, so the destructor
  // does not throw.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Join(std::string_view relative) const { return path_ + "/" + std::string(relative); }

}  // namespace vorn::test
