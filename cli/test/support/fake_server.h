#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // the request target's path exactly as sent: undecoded, doubled slashes kept
  std::string query;   // the raw text after "?", "" when there is none
  HeaderList headers;  // as sent, in order
  std::string body;
  int remotePort = 0;  // tells connections apart: requests over one kept-alive connection share it

  // The first value of a header (names compared ignoring case), or nullopt when it was not sent.
  std::optional<std::string> Header(std::string_view name) const;
};

// "METHOD path[?query][ body]".
std::string FormatCall(const RecordedRequest& request);

// What the server answers, e.g. Reply(200, R"({"ok":true})") or Reply(302, "", {{"Location", "/next"}}).
struct Reply {
  Reply(int statusCode = 200, std::string bodyText = "", HeaderList headerList = {},
        std::chrono::milliseconds answerDelay = {})
      : status(statusCode), body(std::move(bodyText)), headers(std::move(headerList)), delay(answerDelay) {}

  // The same answer whose body goes on after `body` with `filler` repeated until the client hangs up (or the
  // server shuts down): a flood or an endless stream.
  static Reply Endless(int status, std::string body, std::string filler) {
    Reply reply(status, std::move(body));
    reply.endlessFiller = std::move(filler);
    return reply;
  }

  int status;
  std::string body;
  HeaderList headers;
  std::chrono::milliseconds delay;  // waited before answering; cut short when the server shuts down
  std::string endlessFiller;        // see Endless
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// An HTTP server on 127.0.0.1 and a free port, serving on its own threads from construction to destruction.
// Answers are scripted per method and raw path; everything else goes to the default handler (404 "not found"
// until replaced). Every request is recorded. Handlers run one at a time, so they may keep state of their own.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string BaseURL() const;
  int Port() const;

  // Scripts the answer to `method` on `path` (the raw path, without query), replacing any earlier one.
  void On(const std::string& method, const std::string& path, Reply reply);
  void On(const std::string& method, const std::string& path, Handler handler);
  void SetDefault(Handler handler);

  // Everything received so far, oldest first.
  std::vector<RecordedRequest> Requests() const;
  // The requests so far, each as "METHOD path[?query][ body]", the form tests compare.
  std::vector<std::string> Calls() const;
  // The most recent request; throws std::logic_error when there was none.
  RecordedRequest LastRequest() const;
  void ClearRequests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::test
