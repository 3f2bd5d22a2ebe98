/*
 * Builds the reference output in two passes: it marks each byte covered by any occurrence of any
 * pattern, then copies uncovered bytes and writes "***" once per covered run.
 */
#include "internal/mask/naive_mask.h"

namespace vorn::mask {

std::string NaiveMask(std::string_view text, const std::vector<std::string>& patterns) {
  std::vector<bool> covered(text.size(), false);
  for (const std::string& pattern : patterns) {
    if (pattern.empty()) continue;
    // Restarting one past each hit also finds overlapping occurrences.
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
      for (std::size_t i = at; i < at + pattern.size(); ++i) covered[i] = true;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!covered[i]) {
      out += text[i];
    } else if (i == 0 || !covered[i - 1]) {
      out += "***";
    }
  }
  return out;
}

}  // namespace vorn::mask
