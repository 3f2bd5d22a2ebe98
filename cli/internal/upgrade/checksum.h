#pragma once

#include <string>
#include <string_view>

namespace vorn::upgrade {

// The checksum that `list` (sha256sum lines: "<digest>  [*]<name>", blank lines and CR line ends allowed) gives
// for `name`; the first matching line wins and its digest is returned as written. Throws
// "no checksum entry for NAME".
std::string LookupChecksum(std::string_view list, std::string_view name);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string SHA256Hex(std::string_view data);

}  // namespace vorn::upgrade
