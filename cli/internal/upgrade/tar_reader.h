#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/upgrade/gzip_reader.h"

namespace vorn::upgrade {

struct TarEntry {
  std::string name;       // with a GNU long name or pax "path" applied
  char type = '0';        // the typeflag: '0' regular file, '5' directory, '2' symbolic link, ...
  std::int64_t size = 0;  // content bytes (0 for links, directories and devices)

  bool IsRegular() const { return type == '0'; }
};

// Reads a tar stream entry by entry: ustar, GNU (long names 'L', base-256 sizes) and pax ('x' records "path" and
// "size"). Contents are streamed and skipped through a small buffer, so an entry claiming gigabytes costs no
// memory. Malformed or truncated data throws a vorn::Error.
class TarReader {
 public:
  explicit TarReader(ByteSource& in) : in_(in) {}

  // The next entry, skipping whatever of the previous one was not read; nullopt at the end of the archive.
  std::optional<TarEntry> Next();

  // Up to `size` bytes of the current entry's content; 0 at its end.
  std::size_t Read(char* buffer, std::size_t size);

 private:
  void StartContent(std::int64_t size);
  std::size_t ReadFull(char* buffer, std::size_t size);
  void Skip(std::int64_t count);
  std::string ReadMetadataEntry();

  ByteSource& in_;
  std::int64_t remaining_ = 0;  // unread content bytes of the current entry
  std::int64_t padding_ = 0;    // zero bytes that fill the current entry up to a whole block
};

}  // namespace vorn::upgrade
