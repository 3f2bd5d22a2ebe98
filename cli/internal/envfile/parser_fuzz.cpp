// libFuzzer entry: the reader meets hand-written files, so no input may crash it, hang it or make it run away.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/envfile/parser.h"
#include "internal/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorn::envfile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vorn::Error&) {
    // A malformed file is an expected outcome.
  }
  return 0;
}
