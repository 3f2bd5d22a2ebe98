// libFuzzer entry: a fallback file on disk may be damaged or planted, so reading it must end in a snapshot or a
// vorn::Error, never a crash or a run-away read. The file is opened under a bearer token, whose key derivation is
// the cheap one, so that inputs whose header passes its checks still run quickly; the seed in fuzz/ is a file
// sealed under that token.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/fallback/snapshot.h"
#include "internal/util/error.h"
#include "internal/util/unique_fd.h"

namespace {

const vorn::fallback::KeyMaterial kKey{vorn::fallback::KeySource::kBearerToken, "fuzz-bearer-token"};

// One file in memory, rewritten for each input and read through its path like any fallback file.
struct MemoryFile {
  MemoryFile() : fd(::memfd_create("fallback", MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd.get())) {
    if (fd.get() < 0) std::abort();
  }
  void Hold(const uint8_t* data, size_t size) const {
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
  }
  vorn::util::UniqueFd fd;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MemoryFile file;
  file.Hold(data, size);
  try {
    vorn::fallback::Read(file.path, kKey);
  } catch (const vorn::Error&) {
    // A damaged, foreign or altered file is an expected outcome.
  }
  return 0;
}
