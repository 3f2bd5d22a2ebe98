#include "internal/update/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "internal/util/text.h"

namespace vorn::update {
namespace {

// One number of a version: the plain decimal text of a value in 0..INT64_MAX, so "0", "7" or "10" but never
// "07", "+7", "-0" or "".
std::optional<std::int64_t> ParsePart(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (part.size() > 1 && part[0] == '0') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;  // out of range
  return value;
}

}  // namespace

std::string Semver::String() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool Semver::Less(const Semver& other) const {
  return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
}

std::optional<Semver> ParseSemver(std::string_view text) {
  text = util::TrimSpace(text);
  std::int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // not exactly three parts
    auto value = ParsePart(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[i] = *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Semver{parts[0], parts[1], parts[2]};
}

}  // namespace vorn::update
