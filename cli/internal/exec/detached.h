#pragma once

#include <functional>
#include <future>

namespace vorn::exec {

// Runs `work` on a thread that nobody joins, so that the process may end while it still runs (a request that
// hangs). `work` must own what it uses and must not throw. The thread blocks every signal, so that those meant
// for the command are handled on the thread that started it. The future tells when `work` is done.
std::future<void> StartDetached(std::function<void()> work);

}  // namespace vorn::exec
