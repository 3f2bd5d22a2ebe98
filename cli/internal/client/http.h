#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/util/error.h"

namespace vorn::client {

// Where a GET or HEAD may be redirected. A redirect from https to http is refused under both, and a request of any
// other method is never redirected: its answer to a redirect is an error naming the status and the method.
enum class RedirectPolicy {
  kAnyOrigin,   // any host, as file hosts hand downloads to each other; credentials stay with their origin
  kSameOrigin,  // the same scheme, host and port only
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;       // sent as given, nothing else of our own
  std::optional<std::string> body;                                // no body at all when absent
  std::chrono::milliseconds timeout{30000};                       // total: connect, redirects and body
  std::size_t maxBody = std::numeric_limits<std::size_t>::max();  // longer bodies are cut without an error
  RedirectPolicy redirects = RedirectPolicy::kAnyOrigin;
  // Stop reading a 2xx answer once its body holds one whole JSON value; the body then ends there.
  bool firstJsonValueOnly = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at maxBody
};

// A failure to get any answer (refused connection, TLS, time-out, bad URL), with the transport's own text.
class TransportError : public ErrorKind<TransportError> {
 public:
  using ErrorKind::ErrorKind;
};

// Whether libcurl may be used from two threads at once (it says so by CURL_VERSION_THREADSAFE).
bool TransportIsThreadSafe();

// A redirect that was not followed (refused, or one too many). The service did answer, with a 3xx.
class RedirectError : public ErrorKind<RedirectError, TransportError> {
 public:
  using ErrorKind::ErrorKind;
};

// One HTTP conversation partner: an RAII libcurl easy handle. Requests made through the same session reuse its
// connection. Redirects are followed as the request's policy allows, at most 10, all within its one timeout;
// an Authorization header never follows a redirect to another origin. Proxies come from the usual environment
// variables; TLS is verified against the trust store FindTrustStore finds (trust_store.h), and an HTTPS request
// fails when there is none.
// libcurl's own Accept and Expect headers are removed and no User-Agent is sent.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Throws TransportError when no response arrives, RedirectError when a redirect is refused. Error texts show
  // the URL with any user information and query values hidden (RedactURL, url.h).
  HttpResponse Perform(const HttpRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Why a GET of `from` may not follow a redirect to `to` under `policy` (for example
// "to another origin (\"https://other/x\")"), or "" when it may.
std::string RedirectRefusal(RedirectPolicy policy, const std::string& from, const std::string& to);

}  // namespace vorn::client
