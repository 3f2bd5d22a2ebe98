#include "internal/upgrade/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "internal/util/error.h"

namespace vorn::upgrade {

struct GzipReader::Stream {
  z_stream z{};
  ~Stream() { inflateEnd(&z); }
};

GzipReader::GzipReader(std::string_view compressed, std::uint64_t maxOutput)
    : stream_(std::make_unique<Stream>()), maxOutput_(maxOutput) {
  if (compressed.size() < 2 || static_cast<unsigned char>(compressed[0]) != 0x1f ||
      static_cast<unsigned char>(compressed[1]) != 0x8b) {
    throw Error("gzip: invalid header");
  }
  z_stream& z = stream_->z;
  // 16 + MAX_WBITS: gzip framing only (no raw deflate, no zlib framing).
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("gzip: cannot start decompressor");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  // The archive is at most 100 MiB, far below what avail_in can count.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), std::numeric_limits<uInt>::max()));
}

GzipReader::~GzipReader() = default;

std::size_t GzipReader::Read(char* buffer, std::size_t size) {
  z_stream& z = stream_->z;
  const auto capacity = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = capacity;
  // Inflate until some output appears: a call may consume only header bytes.
  while (!finished_ && z.avail_out == capacity && capacity > 0) {
    switch (int rc = inflate(&z, Z_NO_FLUSH)) {
      case Z_OK: break;
      case Z_STREAM_END:
        // Another member may follow; otherwise the data is complete.
        if (z.avail_in == 0) {
          finished_ = true;
        } else if (inflateReset(&z) != Z_OK) {
          throw Error("gzip: cannot restart decompressor");
        }
        break;
      case Z_BUF_ERROR:  // room for output but no input left
        throw Error("gzip: unexpected end of data");
      default:
        throw Error(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "invalid data (" + std::to_string(rc) + ")"));
    }
  }
  const std::size_t produced = capacity - z.avail_out;
  produced_ += produced;
  if (produced_ > maxOutput_) {
    throw Error("archive unpacks to more than " + std::to_string(maxOutput_) + " bytes");
  }
  return produced;
}

}  // namespace vorn::upgrade
