#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace vorn::devservice {

// Closes connections whose request head (request line and headers) takes longer than `limit` to arrive, counted
// from the moment the connection is first seen or its previous answer was sent.
//
// httplib bounds each single read of a head but not the whole of it, so a client that sends a byte every few
// seconds would hold one of the workers for as long as it likes; enough such clients hold all of them. httplib
// does not hand its accepted sockets to us, so a thread looks for them among this process's descriptors (those
// bound to the service's port with a peer) and shuts down the ones that are late. The server reports each head
// it has read (HeadRead) and each answer it has sent (Answered), by the peer's address.
class SlowHeadCloser {
 public:
  SlowHeadCloser(int port, std::chrono::milliseconds limit);
  SlowHeadCloser(const SlowHeadCloser&) = delete;
  SlowHeadCloser& operator=(const SlowHeadCloser&) = delete;

  void HeadRead(const std::string& peerAddress, int peerPort);
  void Answered(const std::string& peerAddress, int peerPort);

 private:
  using Peer = std::pair<std::string, int>;
  struct Connection {
    std::chrono::steady_clock::time_point since;  // head expected from then on
    bool headRead = false;
  };

  void Watch(const std::stop_token& stop);
  void Sweep();

  const int port_;
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::map<Peer, Connection> connections_;  // guarded by mutex_
  std::mutex waitMutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace vorn::devservice
