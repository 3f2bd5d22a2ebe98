/*
 * Builds Reply values for handlers, turns request targets into decoded path segments, and matches
 * those segments against registered routes. Add splits a pattern the same way DecodePathSegments
 * splits a path, so the segment counts line up. Find walks the routes in insertion order. It skips
 * routes whose method or segment count differs, compares literal parts, and collects the segments
 * under "{}" as parameters.
 */
#include "cmd/vorn-dev-service/router.h"

namespace vorn::devservice {

namespace {

constexpr std::string_view kParam = "{}";

// Always yields one more part than there are slashes, empty parts included: "a//b/" gives {"a",
// "", "b", ""} and "" gives {""}.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes only %XX escapes; '+' is kept as it is. A '%' without two hex digits after it makes the
// whole segment invalid.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digit positions must exist. For "a%2", i is 1 and the size is 3, and 1 + 2 >= 3 refuses
    // it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Any byte value can result, including '/' from %2F. That slash stays inside its segment
    // because splitting already happened.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

Reply TextReply(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text), {}}; }

Reply JsonReply(int status, const util::OrderedJSON& json) {
  return {status, "application/json", util::DumpJSON(json), {}};
}

Reply HtmlReply(int status, std::string html) { return {status, "text/html; charset=utf-8", std::move(html), {}}; }

Reply NoContentReply() { return {204, "", "", {}}; }

std::optional<std::vector<std::string>> DecodePathSegments(std::string_view target) {
  // The query is cut off at the first raw '?'. An escaped %3F cannot end the path, because
  // decoding comes later.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  // Dropping the leading slash before splitting makes "/" one empty segment and "/v1/x" the
  // segments {"v1", "x"}.
  for (std::string_view part : Split(path.substr(1))) {
    std::optional<std::string> segment = PercentDecode(part);
    if (!segment) return std::nullopt;
    segments.push_back(std::move(*segment));
  }
  return segments;
}

void Router::Add(std::string method, std::string_view pattern, Access access, Handler handler) {
  std::vector<std::string> parts;
  // Skips the pattern's first character, its leading '/', and splits the rest like a request path.
  // Literal parts are compared with decoded segments exactly as written.
  for (std::string_view part : Split(pattern.substr(1))) parts.emplace_back(part);
  routes_.push_back({std::move(method), std::move(parts), access, std::move(handler)});
}

std::optional<Router::Match> Router::Find(std::string_view method, const std::vector<std::string>& segments) const {
  for (const Route& route : routes_) {
    // A different segment count rules a route out before any comparison. So "{}" never spans a
    // slash, and an extra trailing empty segment never matches.
    if (route.method != method || route.pattern.size() != segments.size()) continue;
    PathParams params;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      if (route.pattern[i] == kParam) {
        params.push_back(segments[i]);
      } else {
        matches = route.pattern[i] == segments[i];
      }
    }
    // The handler pointer points into routes_. It stays valid only while the Router lives and no
    // further route is added, since push_back may reallocate the vector.
    if (matches) return Match{route.access, &route.handler, std::move(params)};
  }
  return std::nullopt;
}

}  // namespace vorn::devservice
