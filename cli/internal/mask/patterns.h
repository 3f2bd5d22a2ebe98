#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::mask {

// Values shorter than this are not masked: they would mask ordinary text everywhere.
inline constexpr std::size_t kShortestMasked = 4;

// What to mask for a set of secrets.
struct PatternSet {
  std::vector<std::string> patterns;  // sorted, no duplicates
  std::vector<std::string> tooShort;  // names of the non-empty values shorter than kShortestMasked, sorted, once each
};

// The texts under which the values of `secrets` (name, value; a name may come more than once) can appear in output:
// each value as it is; each line of a value of several lines; the value JSON-escaped (plainly and with <, >, &
// as \u escapes), percent-encoded (upper- and lower-case hex, and with "+" for a blank); and the part of its base64
// (standard and URL alphabets) that is the same wherever the value starts inside a longer base64 text.
PatternSet Patterns(const std::vector<std::pair<std::string, std::string>>& secrets);

}  // namespace vorn::mask
