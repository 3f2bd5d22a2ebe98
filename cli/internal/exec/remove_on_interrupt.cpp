#include "internal/exec/remove_on_interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace vorn::exec {
namespace {

// The handler's only state: the path to remove, while a RemoveOnInterrupt lives.
std::atomic<const char*> pathToRemove{nullptr};
constexpr std::array<int, 3> kInterrupts = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveThenEnd(int signal) {
  if (const char* path = pathToRemove.load()) ::unlink(path);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  ::sigaction(signal, &usual, nullptr);
  ::raise(signal);  // delivered as soon as this handler returns
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
  pathToRemove.store(path.c_str());
  struct sigaction remove {};
  remove.sa_handler = RemoveThenEnd;
  sigemptyset(&remove.sa_mask);
  for (int signal : kInterrupts) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // An ignored interrupt (vorn started under nohup, say) stays ignored.
    if (previous.sa_handler == SIG_DFL) ::sigaction(signal, &remove, nullptr);
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  for (int signal : kInterrupts) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == RemoveThenEnd) ::sigaction(signal, &usual, nullptr);
  }
  pathToRemove.store(nullptr);
}

}  // namespace vorn::exec
