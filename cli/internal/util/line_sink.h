#pragma once

#include <functional>
#include <string_view>

namespace vorn::util {

// Where a component below the commands sends a warning: one whole line, line feed included. The commands pass
// their Report, which writes each line to standard error in one write and shows control characters safely on a
// terminal; tests collect the lines.
using LineSink = std::function<void(std::string_view line)>;

}  // namespace vorn::util
