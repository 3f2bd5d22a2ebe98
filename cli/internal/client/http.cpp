#include "internal/client/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>

#include "internal/client/trust_store.h"
#include "internal/client/url.h"
#include "internal/util/json.h"
#include "internal/util/text.h"

namespace vorn::client {
namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::EqualFoldASCII(text.substr(0, prefix.size()), prefix);
}

// "GET" -> "Get": error texts name the method the way people read it.
std::string MethodWord(std::string_view method) {
  if (method.empty()) return "";
  return method.front() + util::ToLowerASCII(method.substr(1));
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A line break or NUL inside a header would let a value (a token, say) add headers of its own.
bool IsSafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool HasHeader(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return util::EqualFoldASCII(header.first, name); });
}

void Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  // grown is the list's head, the one it had or its first node: it takes the ownership over.
  static_cast<void>(list.release());
  list.reset(grown);
}

bool IsBlankText(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool IsSuccess(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

struct BodySink {
  CURL* easy;
  std::string* body;
  std::size_t limit;
  bool firstJsonValueOnly;
  util::FirstValueScanner scanner{};
  std::size_t received = 0;
  bool stopped = false;          // the transfer was ended on purpose
  bool truncated = false;        // ... at the limit, with the body incomplete
  std::exception_ptr failure{};  // thrown while keeping the body, rethrown once libcurl has returned
};

// Keeps at most `limit` bytes and, when asked, nothing of a 2xx answer past its first JSON value. Blanks after the
// value are still read (up to the limit), so that the connection can serve the next request; anything else ends
// the transfer by reporting a short write.
std::size_t KeepBody(BodySink* sink, std::string_view piece) {
  sink->received += piece.size();
  std::string_view keep = piece;
  bool stop = false;
  if (sink->firstJsonValueOnly && IsSuccess(sink->easy)) {
    keep = piece.substr(0, sink->scanner.Feed(piece));
    stop = !IsBlankText(piece.substr(keep.size())) || (sink->scanner.Done() && sink->received > sink->limit);
  }
  const std::size_t room = sink->limit - sink->body->size();
  if (keep.size() > room) {
    keep = keep.substr(0, room);
    sink->truncated = stop = true;
  }
  sink->body->append(keep);
  sink->stopped = stop;
  return stop ? 0 : piece.size();
}

// No exception may unwind through libcurl's C frames: one ends the transfer and is rethrown by PerformHop.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  try {
    return KeepBody(sink, std::string_view(data, size * count));
  } catch (...) {
    sink->failure = std::current_exception();
    return 0;
  }
}

// libcurl 7.88 opens its sockets without close-on-exec; a command that vorn runs must not inherit a connection.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Refuses what libcurl would otherwise send on a guess: a URL without an HTTP scheme (it would assume plain HTTP for
// a bare host name) and header text with line breaks (a value, a token say, could add headers of its own).
void CheckRequest(const HttpRequest& request, const std::string& failurePrefix) {
  if (!StartsWithFold(request.url, "http://") && !StartsWithFold(request.url, "https://")) {
    throw TransportError(failurePrefix + "unsupported protocol scheme \"" + SchemeOf(request.url) + "\"");
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !IsSafeHeaderText(name) || name.find(':') != std::string::npos) {
      throw TransportError(failurePrefix + "invalid header field name \"" + name + "\"");
    }
    if (!IsSafeHeaderText(value)) {
      throw TransportError(failurePrefix + "invalid header field value for \"" + name + "\"");
    }
  }
}

HeaderList BuildHeaders(const HttpRequest& request, bool withCredentials) {
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    if (withCredentials || !util::EqualFoldASCII(name, "Authorization")) Append(headers, name + ": " + value);
  }
  // An empty value removes a header libcurl would add on its own.
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, own)) Append(headers, std::string(own) + ":");
  }
  return headers;
}

// The proxy exceptions of the environment plus loopback: a local service is never reached through a proxy.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  const char* fromEnv = NonEmptyEnv("no_proxy");
  if (fromEnv == nullptr) fromEnv = NonEmptyEnv("NO_PROXY");
  if (fromEnv != nullptr) list += std::string(",") + fromEnv;
  return list;
}

// Redirects are followed by Perform itself, one hop per transfer, so that each hop passes its policy.
void SetTransportOptions(CURL* easy, const std::string& url, std::chrono::milliseconds timeout,
                         const TrustStore& trust) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // escaped values and doubled slashes go out exactly as formed
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // the program has a background thread
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, NoProxyList().c_str());  // libcurl copies option texts
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, trust.dir.empty() ? nullptr : trust.dir.c_str());
}

void SetMethodAndBody(CURL* easy, const HttpRequest& request) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body || method == "POST") {
    // A body-less POST still goes out as a POST, with Content-Length: 0.
    const std::size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  }
  if (method != "GET" && method != "HEAD" && method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only a request without a body may be repeated at another address; for the others a redirect is a failure, never
// a silent change of method or a second copy of the body sent elsewhere.
bool MayBeRedirected(const std::string& method) { return method == "GET" || method == "HEAD"; }

using Deadline = std::chrono::steady_clock::time_point;

// One transfer: the answer and, for a redirect that names its target, where it points (else empty).
struct Hop {
  HttpResponse response;
  std::string location;
};

Hop PerformHop(CURL* easy, char* error, const HttpRequest& request, const std::string& url, Deadline deadline,
               const TrustStore& trust, const std::string& failurePrefix) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    throw TransportError(failurePrefix + "timed out after " + std::to_string(request.timeout.count()) +
                         " milliseconds");
  }
  // Reset clears the previous request's options but keeps its connection open for reuse.
  curl_easy_reset(easy);
  error[0] = '\0';

  const HeaderList headers = BuildHeaders(request, OriginOf(url) == OriginOf(request.url));
  Hop hop;
  BodySink sink{easy, &hop.response.body, request.maxBody, request.firstJsonValueOnly};
  SetTransportOptions(easy, url, left, trust);
  SetMethodAndBody(easy, request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(easy);
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.stopped)) {
    std::string reason = error[0] != '\0' ? error : curl_easy_strerror(code);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    throw TransportError(failurePrefix + reason);
  }
  hop.response.truncated = sink.truncated;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &hop.response.status);
  char* location = nullptr;
  if (IsRedirectStatus(hop.response.status) && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr) {
    hop.location = location;
  }
  return hop;
}

}  // namespace

struct HttpSession::Handle {
  std::unique_ptr<CURL, EasyCleanup> easy;
  char error[CURL_ERROR_SIZE] = {};
  // Looked up once per session: probing the system's folders is the same for every request of a command.
  TrustStore trust = FindTrustStore();
};

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

HttpResponse HttpSession::Perform(const HttpRequest& request) {
  constexpr int kMaxRedirects = 10;
  const std::string failurePrefix = MethodWord(request.method) + " \"" + RedactURL(request.url) + "\": ";
  CheckRequest(request, failurePrefix);
  const Deadline deadline = std::chrono::steady_clock::now() + std::max(request.timeout, std::chrono::milliseconds(1));
  // The handle is made on first use, so that building a session contacts and allocates nothing.
  if (!handle_) handle_ = std::make_unique<Handle>();
  // The library's global set-up happens inside the first curl_easy_init, only in commands that talk HTTP. This
  // libcurl is built thread-safe, so the background update check may race the main flow to it.
  if (!handle_->easy) handle_->easy.reset(curl_easy_init());
  if (!handle_->easy) throw TransportError(failurePrefix + "cannot create an HTTP handle");

  const TrustStore& trust = handle_->trust;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    if (trust.Empty() && StartsWithFold(url, "https://")) throw TransportError(failurePrefix + kNoTrustStore);
    Hop hop = PerformHop(handle_->easy.get(), handle_->error, request, url, deadline, trust, failurePrefix);
    const long status = hop.response.status;
    if (IsRedirectStatus(status) && !MayBeRedirected(request.method)) {
      throw RedirectError(failurePrefix + "refusing to follow the " + std::to_string(status) + " redirect of a " +
                          request.method + " request");
    }
    if (hop.location.empty()) return std::move(hop.response);
    if (const std::string refusal = RedirectRefusal(request.redirects, url, hop.location); !refusal.empty()) {
      throw RedirectError(failurePrefix + "refusing to follow a redirect " + refusal);
    }
    if (redirects == kMaxRedirects) {
      throw RedirectError(failurePrefix + "stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    url = std::move(hop.location);
  }
}

bool TransportIsThreadSafe() { return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0; }

std::string RedirectRefusal(RedirectPolicy policy, const std::string& from, const std::string& to) {
  const std::optional<Origin> source = OriginOf(from);
  const std::optional<Origin> target = OriginOf(to);
  const std::string shown = "\"" + RedactURL(to) + "\"";
  if (!source || !target || (target->scheme != "http" && target->scheme != "https")) return "to " + shown;
  if (source->scheme == "https" && target->scheme != "https") return "from https to http (" + shown + ")";
  if (policy == RedirectPolicy::kSameOrigin && *source != *target) return "to another origin (" + shown + ")";
  return "";
}

}  // namespace vorn::client
