#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::mask {

// The whole text with every maximal run of bytes covered by occurrences of `patterns` replaced by one "***",
// found by trying every pattern at every position: the reference the streaming matcher is checked against.
std::string NaiveMask(std::string_view text, const std::vector<std::string>& patterns);

}  // namespace vorn::mask
