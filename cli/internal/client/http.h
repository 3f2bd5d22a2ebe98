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

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, nothing else of our own
  std::optional<std::string> body;                          // no body at all when absent
  std::chrono::milliseconds timeout{30000};                 // total: connect, redirects and body
  std::size_t max_body = std::numeric_limits<std::size_t>::max();  // longer bodies are cut without an error
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body was cut at max_body
};

// A failure to get any answer (refused connection, TLS, time-out, bad URL), with the transport's own text.
class TransportError : public ErrorKind<TransportError> {
 public:
  using ErrorKind::ErrorKind;
};

// One HTTP conversation partner: an RAII libcurl easy handle. Requests made through the same session reuse its
// connection. Redirects are followed; proxies come from the usual environment variables; TLS is verified against
// the trust store FindTrustStore finds (trust_store.h), and an HTTPS request fails when there is none.
// libcurl's own Accept and Expect headers are removed and no User-Agent is sent.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Throws TransportError when no response arrives.
  HttpResponse Perform(const HttpRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Escapes `value` as one URL path segment: letters, digits, "-._~" and "$&+:=@" stay, every other byte (slash,
// "?", "#", "%", blank, non-ASCII ...) becomes %XX with upper-case hex, so a value can never add a segment.
std::string EscapePathSegment(std::string_view value);

// Form encoding of a query component: letters, digits and "-._~" stay, a blank becomes "+", every other byte %XX.
std::string EscapeQueryComponent(std::string_view value);

}  // namespace vorn::client
