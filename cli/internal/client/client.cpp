#include "internal/client/client.h"

#include <chrono>
#include <utility>

namespace vorn::client {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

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

}  // namespace

APIError::APIError(long status, std::string body)
    : ErrorKind("api " + std::to_string(status) + ": " + body), status_(status), body_(std::move(body)) {}

Client::Client(std::string baseURL, std::string token) : baseURL_(std::move(baseURL)), token_(std::move(token)) {}

Client Client::New(std::string baseURL, std::string token) { return Client(std::move(baseURL), std::move(token)); }

util::JSON Client::Do(std::string_view method, const std::string& path, const std::optional<util::JSON>& body,
                      const Query& query, bool want_result) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = baseURL_ + path;
  if (!query.empty()) request.url += '?' + EncodeQuery(query);
  request.timeout = kRequestTimeout;
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);
  if (body) {
    // The body arrives as a key-sorted object; writing it through the ordered type keeps that order.
    request.body = util::DumpJSON(util::OrderedJSON(*body));
    request.headers.emplace_back("Content-Type", "application/json");
  }

  HttpResponse response = http_.Perform(request);
  if (response.status >= 400) throw APIError(response.status, std::move(response.body));
  if (!want_result || response.status == 204) return nullptr;
  return util::ParseFirstJSON(response.body);
}

}  // namespace vorn::client
