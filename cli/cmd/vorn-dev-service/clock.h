#pragma once

#include <cstdint>
#include <functional>

namespace vorn::devservice {

// The current Unix time in whole seconds; tests pass their own to move time on.
using Clock = std::function<std::int64_t()>;

}  // namespace vorn::devservice
