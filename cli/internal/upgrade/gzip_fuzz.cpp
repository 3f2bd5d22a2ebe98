// libFuzzer entry: a downloaded release archive goes through the gzip reader, the tar reader and the choice of
// the executable; no archive may crash them, hang them or unpack beyond the limit.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/upgrade/archive.h"
#include "internal/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorn::upgrade::ExtractVornBinary(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vorn::Error&) {
    // A damaged archive, or one without the executable, is an expected outcome.
  }
  return 0;
}
