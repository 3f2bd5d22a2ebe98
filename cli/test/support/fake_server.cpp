/*
 * Runs an HTTP server on a loopback port in its own thread, records every request it receives, and
 * answers each from a handler chosen by method and exact path, or from a fallback that answers
 * 404. Routes, the fallback, the recorded requests and the stopping flag share one State behind
 * one mutex, while handlers run one at a time under a second mutex. A reply may be delayed or
 * stream endless filler after its body. The destructor sets stopping and wakes delayed replies
 * before it stops the server and joins its thread.
 */
#include "test/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/util/text.h"

namespace vorn::test {
namespace {

// httplib files the peer's addresses among the request headers; they were never sent.
bool IsAddedByServer(std::string_view name) {
  for (std::string_view added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == added) return true;
  }
  return false;
}

RecordedRequest Record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  // Splits the target at its first '?': "/a?b=1" gives path "/a" and query "b=1"; without '?',
  // substr(0, npos) keeps the whole target and the query stays empty.
  const std::size_t question = request.target.find('?');
  recorded.path = request.target.substr(0, question);
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    if (!IsAddedByServer(name)) recorded.headers.emplace_back(name, value);
  }
  recorded.body = request.body;
  recorded.remotePort = request.remote_port;
  return recorded;
}

Reply NotFound(const RecordedRequest&) { return Reply{404, "not found"}; }

// Any path: "." alone would not match a decoded line break.
constexpr const char* kAnyPath = R"([\s\S]*)";

}  // namespace

// Names are compared ignoring ASCII case; when a header repeats, the first one recorded wins.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::EqualFoldASCII(key, name)) return value;
  }
  return std::nullopt;
}

struct FakeServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stoppingChanged;
  bool stopping = false;
  // Shared so that a request keeps its handler alive while On() may replace it, and handlers keep their state.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Handler>> routes;
  // Answers any method and path without a route; SetDefault replaces it.
  std::shared_ptr<Handler> fallback = std::make_shared<Handler>(NotFound);
  std::vector<RecordedRequest> requests;

  std::mutex handlerMutex;  // runs handlers one at a time

  void Serve(const httplib::Request& request, httplib::Response& response);
  std::shared_ptr<Handler> Route(const RecordedRequest& request);
};

// The request is recorded before its handler runs, so Requests() already lists it while its reply
// is still being made or delayed.
std::shared_ptr<Handler> FakeServer::State::Route(const RecordedRequest& request) {
  std::lock_guard lock(mutex);
  requests.push_back(request);
  const auto route = routes.find({request.method, request.path});
  return route != routes.end() ? route->second : fallback;
}

void FakeServer::State::Serve(const httplib::Request& request, httplib::Response& response) {
  const RecordedRequest recorded = Record(request);
  const std::shared_ptr<Handler> handler = Route(recorded);
  Reply reply;
  {
    std::lock_guard lock(handlerMutex);
    reply = (*handler)(recorded);
  }
  // The delay waits outside handlerMutex, so other requests' handlers still run meanwhile; it ends
  // early once stopping is true, and the reply is then sent anyway.
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex);
    stoppingChanged.wait_for(lock, reply.delay, [this] { return stopping; });
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.endlessFiller.empty()) {
    response.body = std::move(reply.body);
    return;
  }
  response.set_chunked_content_provider("application/octet-stream",
                                        [this, body = std::move(reply.body), filler = std::move(reply.endlessFiller)](
                                            std::size_t offset, httplib::DataSink& sink) {
                                          // A non-empty body goes out as the first chunk, at
                                          // offset 0, and the filler repeats after it; with an
                                          // empty body, filler is sent from the start.
                                          const std::string& next = offset == 0 && !body.empty() ? body : filler;
                                          {
                                            std::lock_guard lock(mutex);
                                            // Returning false ends the endless stream once the
                                            // server is stopping.
                                            if (stopping) return false;
                                          }
                                          return sink.write(next.data(), next.size());
                                        });
}

FakeServer::FakeServer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  // State lives on the heap behind state_, so the reference these lambdas and the server thread
  // hold stays valid until the destructor has joined the thread.
  const auto serve = [&state](const httplib::Request& request, httplib::Response& response) {
    state.Serve(request, response);
  };
  state.server.Get(kAnyPath, serve)
      .Post(kAnyPath, serve)
      .Put(kAnyPath, serve)
      .Patch(kAnyPath, serve)
      .Delete(kAnyPath, serve)
      .Options(kAnyPath, serve);
  // A client that keeps its connection open must not hold up shutdown for long.
  state.server.set_keep_alive_timeout(1);
  // A port of zero or below means no port could be bound.
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });
  // stop() before the loop runs would be lost, and the destructor would wait forever.
  while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stoppingChanged.notify_all();
  state_->server.stop();
  state_->thread.join();
}

std::string FakeServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int FakeServer::Port() const { return state_->port; }

void FakeServer::On(const std::string& method, const std::string& path, Reply reply) {
  // Every matching request gets its own copy of the fixed reply.
  On(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  // A later On for the same method and path replaces the earlier handler.
  state_->routes[{method, path}] = std::make_shared<Handler>(std::move(handler));
}

void FakeServer::SetDefault(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::make_shared<Handler>(std::move(handler));
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

RecordedRequest FakeServer::LastRequest() const {
  std::lock_guard lock(state_->mutex);
  // Also throws after ClearRequests has emptied the list.
  if (state_->requests.empty()) throw std::logic_error("fake server: no request received");
  return state_->requests.back();
}

// Gives, for example, "GET /a?b=1" or "POST /items {}": the query and the body are appended only
// when non-empty.
std::string FormatCall(const RecordedRequest& request) {
  std::string call = request.method + " " + request.path;
  if (!request.query.empty()) call += "?" + request.query;
  if (!request.body.empty()) call += " " + request.body;
  return call;
}

std::vector<std::string> FakeServer::Calls() const {
  std::vector<std::string> calls;
  // Requests() returns a copy, so the formatting runs without holding the lock.
  for (const RecordedRequest& request : Requests()) calls.push_back(FormatCall(request));
  return calls;
}

void FakeServer::ClearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace vorn::test
