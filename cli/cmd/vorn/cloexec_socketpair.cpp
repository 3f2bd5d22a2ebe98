// libcurl 7.88 makes the socket pair that wakes up its transfers with a plain socketpair(), without
// close-on-exec, and offers no callback for it (CURLOPT_OPENSOCKETFUNCTION covers its connections only). Defined
// in the executable, this socketpair takes the place of the C library's for every caller, libcurl included, and
// makes each pair close-on-exec, so that no command vorn runs inherits one.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  return static_cast<int>(::syscall(SYS_socketpair, domain, type | SOCK_CLOEXEC, protocol, fds));
}
