#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn::upgrade {

// A source of bytes read in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`; 0 only at the end of the data. Throws vorn::Error.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Inflates gzip data held in memory piece by piece, so that memory stays bounded whatever the data unpacks to.
// Concatenated gzip members are read as one stream. Unpacking more than `maxOutput` bytes is an error, which
// keeps a small archive that expands without end from keeping the caller busy.
class GzipReader : public ByteSource {
 public:
  GzipReader(std::string_view compressed, std::uint64_t maxOutput);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::uint64_t maxOutput_;
  std::uint64_t produced_ = 0;
  bool finished_ = false;
};

}  // namespace vorn::upgrade
