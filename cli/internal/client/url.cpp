#include "internal/client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <tuple>

namespace vorn::client {
namespace {

struct URLCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedURL = std::unique_ptr<CURLU, URLCleanup>;

// `url` as libcurl reads it, any scheme allowed, or null when it does not parse.
ParsedURL Parse(const std::string& url) {
  ParsedURL parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `tail` (what follows the user information) with every non-empty query value written as "***".
std::string RedactQuery(std::string_view tail) {
  const std::size_t query = tail.find('?');
  if (query == std::string_view::npos) return std::string(tail);
  const std::size_t fragment = std::min(tail.find('#', query), tail.size());
  std::string shown(tail.substr(0, query + 1));
  bool in_value = false;
  for (std::size_t i = query + 1; i < fragment; ++i) {
    const char c = tail[i];
    if (c == '&') {
      in_value = false;
    } else if (in_value) {
      if (shown.back() == '=') shown += "***";
      continue;
    } else if (c == '=') {
      in_value = true;
    }
    shown += c;
  }
  return shown + std::string(tail.substr(fragment));
}

}  // namespace

std::optional<Origin> OriginOf(const std::string& url) {
  const ParsedURL parsed = Parse(url);
  if (!parsed) return std::nullopt;
  Origin origin;
  for (auto [part, text, flags] : {std::tuple(CURLUPART_SCHEME, &origin.scheme, 0u),
                                   std::tuple(CURLUPART_HOST, &origin.host, 0u),
                                   std::tuple(CURLUPART_PORT, &origin.port, unsigned{CURLU_DEFAULT_PORT})}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK) return std::nullopt;
    *text = Lower(value);
    curl_free(value);
  }
  return origin;
}

std::string RedactURL(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t at = url.rfind('@');
  std::string shown(url.substr(0, start));
  if (at == std::string_view::npos || at < start) return shown + RedactQuery(url.substr(start));

  const std::size_t authority_end = url.find_first_of("/?#", start);
  const bool user_info_is_certain =
      scheme_end != std::string_view::npos && at < authority_end && Parse(std::string(url)) != nullptr;
  const std::string_view user_info = url.substr(start, at - start);
  const std::size_t colon = user_info.find(':');
  if (user_info_is_certain && colon != std::string_view::npos) shown += user_info.substr(0, colon + 1);
  shown += "***@";
  return shown + RedactQuery(url.substr(at + 1));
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
