/*
 * Finds the release executable by streaming the archive through a size-capped gzip reader into a
 * tar reader, skipping entries until a regular file whose last path element is vorn appears. Its
 * declared size is checked before any content is read, and the content is then copied out in
 * chunks.
 */
#include "internal/upgrade/archive.h"

#include <algorithm>
#include <array>

#include "internal/upgrade/gzip_reader.h"
#include "internal/upgrade/tar_reader.h"
#include "internal/util/error.h"

namespace vorn::upgrade {
namespace {

bool NamesVorn(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is compared;
  // "dist/vorn/" is first cut to "dist/vorn", which compares "vorn".
  return name.substr(name.rfind('/') + 1) == "vorn";
}

std::string ReadContent(TarReader& tar, std::int64_t size) {
  std::string content;
  // Grow with the data actually read, not with what the header claims.
  content.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, 16 << 20)));
  std::array<char, std::size_t{64} * 1024> chunk;
  while (std::size_t got = tar.Read(chunk.data(), chunk.size())) content.append(chunk.data(), got);
  return content;
}

}  // namespace

std::string ExtractVornBinary(std::string_view archive) {
  GzipReader gunzip(archive, kMaxUnpackedSize);
  TarReader tar(gunzip);
  while (auto entry = tar.Next()) {
    if (!entry->IsRegular() || !NamesVorn(entry->name)) continue;
    if (entry->size > kMaxExecutableSize) {
      throw Error("archive entry 'vorn' exceeds " + std::to_string(kMaxExecutableSize) + " bytes");
    }
    return ReadContent(tar, entry->size);
  }
  throw Error("archive has no 'vorn' entry");
}

}  // namespace vorn::upgrade
