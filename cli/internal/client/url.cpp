#include "internal/client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <tuple>

#include "internal/util/text.h"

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

// How far a scan of URL text has come: before the query, in one of its keys or values, or past it (the fragment).
struct QueryScan {
  enum class Part { kBefore, kKey, kValue, kFragment } part = Part::kBefore;
  bool valueHidden = false;  // the current value is already written as "***"
};

// `text` with every non-empty query value written as "***". `scan` tells where in the URL `text` starts, and is
// left where it ends, so that text hidden in between can still carry a query on to what follows it.
std::string RedactQuery(std::string_view text, QueryScan& scan) {
  using Part = QueryScan::Part;
  std::string shown;
  for (const char c : text) {
    if (scan.part == Part::kBefore && c == '?') {
      scan.part = Part::kKey;
    } else if (scan.part == Part::kKey || scan.part == Part::kValue) {
      if (c == '#') {
        scan.part = Part::kFragment;
      } else if (c == '&') {
        scan.part = Part::kKey;
      } else if (scan.part == Part::kValue) {
        if (!scan.valueHidden) shown += "***";
        scan.valueHidden = true;
        continue;
      } else if (c == '=') {
        scan.part = Part::kValue;
        scan.valueHidden = false;
      }
    }
    shown += c;
  }
  return shown;
}

// A scheme is a letter, then letters, digits, "+", "-" and "."; "://" after anything else (a query value holding a
// URL, say) does not start the user information.
bool IsScheme(std::string_view text) {
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

std::string SchemeOf(std::string_view url) {
  const std::string_view scheme = url.substr(0, url.find(':'));
  return scheme.size() < url.size() && IsScheme(scheme) ? std::string(scheme) : "";
}

std::optional<Origin> OriginOf(const std::string& url) {
  const ParsedURL parsed = Parse(url);
  if (!parsed) return std::nullopt;
  Origin origin;
  for (auto [part, text, flags] :
       {std::tuple(CURLUPART_SCHEME, &origin.scheme, 0u), std::tuple(CURLUPART_HOST, &origin.host, 0u),
        std::tuple(CURLUPART_PORT, &origin.port, unsigned{CURLU_DEFAULT_PORT})}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK) return std::nullopt;
    *text = util::ToLowerASCII(value);
    curl_free(value);
  }
  return origin;
}

std::string RedactURL(std::string_view url) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd != kNone && !IsScheme(url.substr(0, schemeEnd))) schemeEnd = kNone;
  const std::size_t start = schemeEnd == kNone ? 0 : schemeEnd + 3;
  const std::size_t at = url.rfind('@');
  std::string shown(url.substr(0, start));
  QueryScan scan;
  if (at == kNone || at < start) return shown + RedactQuery(url.substr(start), scan);

  const std::size_t authorityEnd = url.find_first_of("/?#", start);
  const bool userInfoIsCertain = schemeEnd != kNone && at < authorityEnd && Parse(std::string(url)) != nullptr;
  const std::string_view userInfo = url.substr(start, at - start);
  const std::size_t colon = userInfo.find(':');
  if (userInfoIsCertain && colon != kNone) shown += userInfo.substr(0, colon + 1);
  shown += "***@";
  // What is hidden may have begun the query (an "@" in a query value): the rest of it is still redacted.
  RedactQuery(userInfo, scan);
  scan.valueHidden = false;
  return shown + RedactQuery(url.substr(at + 1), scan);
}

std::string EscapePathSegment(std::string_view value) {
  return util::PercentEncode(value, [](unsigned char c) {
    return util::IsURLUnreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string EscapeQueryComponent(std::string_view value) {
  return util::PercentEncode(value, util::IsURLUnreserved, {.blankAsPlus = true});
}

}  // namespace vorn::client
