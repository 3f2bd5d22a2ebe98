#include "internal/client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "internal/client/trust_store.h"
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
  std::string word(method);
  for (std::size_t i = 1; i < word.size(); ++i) {
    word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  }
  return word;
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A line break or NUL inside a header would let a value (a token, say) add headers of its own.
bool IsSafeHeaderText(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

bool HasHeader(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return util::EqualFoldASCII(header.first, name); });
}

void Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool truncated = false;
};

// Keeps at most `limit` bytes; on reaching it, ends the transfer by reporting a short write.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  const std::size_t room = sink->limit - sink->body->size();
  if (length <= room) {
    sink->body->append(data, length);
    return length;
  }
  sink->body->append(data, room);
  sink->truncated = true;
  return 0;
}

// The text before the first colon when it has the form of a URL scheme, else "".
std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  const std::string_view scheme = url.substr(0, colon);
  const bool well_formed = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return well_formed ? std::string(scheme) : "";
}

// Refuses what libcurl would otherwise send on a guess: a URL without an HTTP scheme (it would assume plain HTTP for
// a bare host name) and header text with line breaks (a value, a token say, could add headers of its own).
void CheckRequest(const HttpRequest& request, const std::string& failure_prefix) {
  if (!StartsWithFold(request.url, "http://") && !StartsWithFold(request.url, "https://")) {
    throw TransportError(failure_prefix + "unsupported protocol scheme \"" + SchemeOf(request.url) + "\"");
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !IsSafeHeaderText(name) || name.find(':') != std::string::npos) {
      throw TransportError(failure_prefix + "invalid header field name \"" + name + "\"");
    }
    if (!IsSafeHeaderText(value)) {
      throw TransportError(failure_prefix + "invalid header field value for \"" + name + "\"");
    }
  }
}

HeaderList BuildHeaders(const HttpRequest& request) {
  HeaderList headers;
  for (const auto& [name, value] : request.headers) Append(headers, name + ": " + value);
  // An empty value removes a header libcurl would add on its own.
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, own)) Append(headers, std::string(own) + ":");
  }
  return headers;
}

// The proxy exceptions of the environment plus loopback: a local service is never reached through a proxy.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  const char* from_env = NonEmptyEnv("no_proxy");
  if (from_env == nullptr) from_env = NonEmptyEnv("NO_PROXY");
  if (from_env != nullptr) list += std::string(",") + from_env;
  return list;
}

void SetTransportOptions(CURL* easy, const HttpRequest& request, const TrustStore& trust) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // escaped values and doubled slashes go out exactly as formed
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);                    // the program has a background thread
  curl_easy_setopt(easy, CURLOPT_NOPROXY, NoProxyList().c_str());  // libcurl copies option texts
  const auto timeout_ms = std::max<std::chrono::milliseconds::rep>(1, request.timeout.count());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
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

}  // namespace

struct HttpSession::Handle {
  std::unique_ptr<CURL, EasyCleanup> easy;
  char error[CURL_ERROR_SIZE] = {};
};

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

HttpResponse HttpSession::Perform(const HttpRequest& request) {
  const std::string failure_prefix = MethodWord(request.method) + " \"" + request.url + "\": ";
  CheckRequest(request, failure_prefix);
  const TrustStore trust = FindTrustStore();
  if (trust.Empty() && StartsWithFold(request.url, "https://")) throw TransportError(failure_prefix + kNoTrustStore);
  // The handle is made on first use, so that building a session contacts and allocates nothing.
  if (!handle_) handle_ = std::make_unique<Handle>();
  // The library's global set-up happens inside the first curl_easy_init, only in commands that talk HTTP. This
  // libcurl is built thread-safe, so the background update check may race the main flow to it.
  if (!handle_->easy) handle_->easy.reset(curl_easy_init());
  if (!handle_->easy) throw TransportError(failure_prefix + "cannot create an HTTP handle");
  CURL* easy = handle_->easy.get();
  // Reset clears the previous request's options but keeps its connection open for reuse.
  curl_easy_reset(easy);
  handle_->error[0] = '\0';

  const HeaderList headers = BuildHeaders(request);
  HttpResponse response;
  BodySink sink{&response.body, request.max_body};
  SetTransportOptions(easy, request, trust);
  SetMethodAndBody(easy, request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle_->error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.truncated)) {
    std::string reason = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    throw TransportError(failure_prefix + reason);
  }
  response.truncated = sink.truncated;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}


namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

template <class KeepAsIs>
std::string PercentEncode(std::string_view value, KeepAsIs keep_as_is, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep_as_is(c)) {
      out += ch;
    } else if (blank_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string EscapePathSegment(std::string_view value) {
  const auto keep = [](unsigned char c) {
    return IsUnreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
  };
  return PercentEncode(value, keep, false);
}

std::string EscapeQueryComponent(std::string_view value) { return PercentEncode(value, IsUnreserved, true); }

}  // namespace vorn::client
