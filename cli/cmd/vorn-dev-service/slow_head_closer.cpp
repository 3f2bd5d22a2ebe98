/*
 * Finds the sockets this process has accepted on the service port by walking its own descriptor
 * table, and shuts down those whose request head is late. The constructor starts a jthread whose
 * Watch loop calls Sweep, then waits one period or until stop is requested. Sweep takes a snapshot
 * of the open connections first. Then, under mutex_, it pairs each one with the timestamps that
 * HeadRead and Answered recorded for that peer. A connection nobody has reported yet is timed from
 * the first sweep that sees it. The map is rebuilt on every sweep, so peers whose sockets have
 * closed drop out.
 */
#include "cmd/vorn-dev-service/slow_head_closer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vorn::devservice {
namespace {

// Time between sweeps, so a late connection is shut down up to about one period after limit_ has
// passed.
constexpr std::chrono::milliseconds kSweepPeriod{250};

struct OpenConnection {
  int fd;
  std::pair<std::string, int> peer;
};

// The connections accepted on `port` that this process holds open: IPv4 sockets bound to the port with a peer
// (the listening socket has none).
std::vector<OpenConnection> AcceptedConnections(int port) {
  std::vector<OpenConnection> found;
  std::error_code error;
  // An error while opening or advancing the directory ends the scan with what was found so far.
  // Sweep then rebuilds its map from that shorter list.
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename();
    int fd = -1;
    // Each entry name is a descriptor number, and a name that does not parse is skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    // getsockname fails on descriptors that are not sockets, such as files, pipes and the
    // directory handle this scan holds open. Those fall out here, along with non-IPv4 sockets and
    // sockets on other ports.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    // The key is the dotted address with the port in host order. HeadRead and Answered must use
    // the same form for Sweep's lookups to match.
    found.push_back({fd, {address, ntohs(peer.sin_port)}});
  }
  return found;
}

}  // namespace

// jthread's destructor requests stop and joins, and it runs before the other members are
// destroyed, so Watch has ended before they go.
SlowHeadCloser::SlowHeadCloser(int port, std::chrono::milliseconds limit)
    : port_(port), limit_(limit), thread_([this](const std::stop_token& stop) { Watch(stop); }) {}

void SlowHeadCloser::HeadRead(const std::string& peerAddress, int peerPort) {
  std::lock_guard lock(mutex_);
  // While headRead is true, Sweep leaves the connection alone however old since is.
  connections_[{peerAddress, peerPort}] = {std::chrono::steady_clock::now(), true};
}

void SlowHeadCloser::Answered(const std::string& peerAddress, int peerPort) {
  std::lock_guard lock(mutex_);
  // Restarts the clock for a kept-alive connection, so the next head must arrive within limit_ of
  // this answer.
  connections_[{peerAddress, peerPort}] = {std::chrono::steady_clock::now(), false};
}

void SlowHeadCloser::Watch(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    Sweep();
    std::unique_lock lock(waitMutex_);
    // The predicate is always false, so the wait ends only when the period is up or when stop is
    // requested. The stop_token overload wakes it without a notify on wake_.
    wake_.wait_for(lock, stop, kSweepPeriod, [] { return false; });
  }
}

void SlowHeadCloser::Sweep() {
  // The /proc scan runs before mutex_ is taken, so HeadRead and Answered are not blocked while it
  // runs.
  const std::vector<OpenConnection> open = AcceptedConnections(port_);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Rebuilt from what is open, so that closed connections are forgotten.
  std::map<Peer, Connection> stillOpen;
  for (const OpenConnection& connection : open) {
    const auto known = connections_.find(connection.peer);
    // A peer seen for the first time starts its clock now. Example: with limit_ of 10 s and first
    // seen at t=0 with no HeadRead, the sweep at t=10.25 s finds now - since > 10 s and shuts the
    // socket down.
    const Connection state = known != connections_.end() ? known->second : Connection{now, false};
    if (!state.headRead && now - state.since > limit_) {
      // The worker's read then ends at once, and httplib closes the socket itself.
      shutdown(connection.fd, SHUT_RDWR);
      // The shut connection is left out of the new map and is no longer tracked.
      continue;
    }
    stillOpen.emplace(connection.peer, state);
  }
  connections_ = std::move(stillOpen);
}

}  // namespace vorn::devservice
