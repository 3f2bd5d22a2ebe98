#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::update {

// A release version: three non-negative numbers, no pre-release or build parts. The zero value is 0.0.0.
struct Semver {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  std::string String() const;  // "1.2.3"
  bool Less(const Semver& other) const;
  bool operator==(const Semver&) const = default;
};

// Accepts exactly "N.N.N" with each N a plain decimal in the signed 64-bit range (no sign, no leading zero),
// after trimming surrounding Unicode white space. Anything else, such as "v1.2.3" or "1.2.3-rc1", is nullopt:
// a build whose version text does not parse is a development build.
std::optional<Semver> ParseSemver(std::string_view text);

}  // namespace vorn::update
