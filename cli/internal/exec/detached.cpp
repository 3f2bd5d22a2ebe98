#include "internal/exec/detached.h"

#include <signal.h>

#include <thread>

namespace vorn::exec {

std::future<void> StartDetached(std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  // A new thread starts with the mask of the one that creates it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(std::move(task)).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return done;
}

}  // namespace vorn::exec
