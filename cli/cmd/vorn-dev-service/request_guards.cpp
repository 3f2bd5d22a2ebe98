/*
 * Validates request headers. IsLoopbackHost accepts only loopback names and addresses, optionally
 * followed by an all-digit port. IsSameOrigin compares an Origin against the scheme joined to the
 * Host, ignoring ASCII case.
 */
#include "cmd/vorn-dev-service/request_guards.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "internal/util/text.h"

namespace vorn::devservice {
namespace {

// Allows at most five digits. The numeric value is not checked, so "99999" passes.
bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && util::EqualFoldASCII(text.substr(text.size() - suffix.size()), suffix);
}

bool IsLoopbackName(std::string_view name) {
  // The length test refuses ".localhost" on its own: a subdomain needs at least one character
  // before the dot.
  return util::EqualFoldASCII(name, "localhost") || (name.size() > 10 && EndsWithFold(name, ".localhost"));
}

bool IsLoopbackIPv4(const std::string& address) {
  in_addr parsed{};
  // inet_pton with AF_INET requires the full four-part dotted form, so "127.1" fails. The top byte
  // of the address, in host order, must be 127.
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool IsLoopbackIPv6(const std::string& address) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1 && IN6_IS_ADDR_LOOPBACK(&parsed);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.starts_with(':') && IsPort(rest.substr(1)))) return false;
    return IsLoopbackIPv6(std::string(host.substr(1, close - 1)));
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && !IsPort(host.substr(colon + 1))) return false;
  const std::string_view name = host.substr(0, colon);
  return IsLoopbackName(name) || IsLoopbackIPv4(std::string(name));
}

bool IsSameOrigin(std::string_view origin, std::string_view scheme, std::string_view host) {
  return !host.empty() && util::EqualFoldASCII(origin, std::string(scheme) + "://" + std::string(host));
}

}  // namespace vorn::devservice
