#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::upgrade {

// Largest executable taken from a release archive.
inline constexpr std::int64_t kMaxExecutableSize = 209715200;
// Most bytes a release archive may unpack to while we look for the executable; beyond it the archive is refused
// rather than inflated on and on.
inline constexpr std::uint64_t kMaxUnpackedSize = 1ULL << 30;

// The content of the first regular file in the gzip-compressed tar `archive` whose name, after removing trailing
// slashes, has "vorn" as its last path element (vorn, ./vorn, dist/vorn). Directories, links and other
// non-regular entries named vorn are skipped like any other entry, so only a regular file is ever returned.
// Throws vorn::Error: the gzip or tar error, "archive has no 'vorn' entry", or
// "archive entry 'vorn' exceeds 209715200 bytes" (a cut executable is never handed out).
std::string ExtractVornBinary(std::string_view archive);

}  // namespace vorn::upgrade
