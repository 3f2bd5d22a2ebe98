#include "internal/client/client.h"

#include <chrono>
#include <utility>

#include "internal/client/url.h"

namespace vorn::client {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
// Far above any real answer, and low enough that a hostile or broken service cannot exhaust memory.
constexpr std::size_t kMaxAnswer = std::size_t{64} << 20;
// Error bodies go into one-line messages: an HTML page or a flood is shown by its start and size.
constexpr std::size_t kShownBody = 4096;

// key=value pairs in key order (the map's), the values of one key in their given order.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query) {
  std::string encoded;
  for (const auto& [key, values] : query) {
    for (const std::string& value : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += EscapeQueryComponent(key) + '=' + EscapeQueryComponent(value);
    }
  }
  return encoded;
}

std::string ShownBody(const std::string& body, std::string_view secret) {
  std::string shown = RedactSecret(body, secret);
  if (shown.size() <= kShownBody) return shown;
  std::size_t cut = kShownBody;
  // Cut before a character whose bytes would straddle the limit.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80; ++back) --cut;
  return shown.substr(0, cut) + "\u2026 (" + std::to_string(body.size()) + " bytes)";
}

}  // namespace

APIError::APIError(long status, std::string body, std::string_view secret)
    : ErrorKind("api " + std::to_string(status) + ": " + ShownBody(body, secret)),
      status_(status),
      body_(std::move(body)) {}

std::string RedactSecret(std::string text, std::string_view secret) {
  constexpr std::size_t kShortest = 8;
  if (secret.size() < kShortest) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

Client::Client(std::string baseURL, std::string token) : baseURL_(std::move(baseURL)), token_(std::move(token)) {}

void Client::Send(std::string_view method, const std::string& path, const std::optional<util::JSON>& body) {
  Redacting([&] { Exchange(method, path, body, {}, false); });
}

HttpResponse Client::Exchange(std::string_view method, const std::string& path, const std::optional<util::JSON>& body,
                              const Query& query, bool wantsResult) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = baseURL_ + path;
  if (!query.empty()) request.url += '?' + EncodeQuery(query);
  request.timeout = kRequestTimeout;
  request.maxBody = kMaxAnswer;
  request.redirects = RedirectPolicy::kSameOrigin;
  request.firstJsonValueOnly = wantsResult;
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);
  if (body) {
    // The body arrives as a key-sorted object; writing it through the ordered type keeps that order.
    request.body = util::DumpJSON(util::OrderedJSON(*body));
    request.headers.emplace_back("Content-Type", "application/json");
  }

  HttpResponse response = http_.Perform(request);
  if (response.truncated && (wantsResult || response.status >= 400)) {
    throw Error("the service's answer is larger than the limit of 64 MiB");
  }
  if (response.status >= 400) throw APIError(response.status, std::move(response.body), token_);
  return response;
}

}  // namespace vorn::client
