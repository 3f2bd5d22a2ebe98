// libFuzzer entry: the tar reader meets a downloaded archive, so no stream may crash it, hang it or make it hold
// more memory than its limits allow. The input is the tar stream itself (no gzip around it), so that the fuzzer
// shapes headers directly.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "internal/upgrade/tar_reader.h"
#include "internal/util/error.h"

namespace {

// Bytes held in memory, handed out in pieces of any size.
class MemorySource : public vorn::upgrade::ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size());
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  vorn::upgrade::TarReader tar(source);
  std::array<char, 1000> chunk;
  try {
    while (auto entry = tar.Next()) {
      // Entries of even size are read to their end, the others are skipped by the next call.
      if (entry->size % 2 == 0) {
        while (tar.Read(chunk.data(), chunk.size()) > 0) {
        }
      }
    }
  } catch (const vorn::Error&) {
    // A malformed or truncated archive is an expected outcome.
  }
  return 0;
}
