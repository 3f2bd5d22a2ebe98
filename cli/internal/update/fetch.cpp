/*
 * Fetches a release number over HTTP. It makes one request with the caller's timeout and a 64-byte
 * body cap, turns a non-200 status into an Error, and parses the body with ParseSemver, throwing
 * when that fails.
 */
#include "internal/update/fetch.h"

#include "internal/client/http.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::update {

Semver FetchLatestVersion(const std::string& url, std::chrono::milliseconds timeout) {
  // A longer body is cut rather than rejected: "1.4.0" followed by 59 spaces fills the 64 bytes,
  // so anything after it is never read.
  constexpr std::size_t kMaxVersionBody = 64;
  client::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.maxBody = kMaxVersionBody;
  client::HttpSession session;
  client::HttpResponse response = session.Perform(request);
  if (response.status != 200) {
    throw Error("fetch " + url + ": status " + std::to_string(response.status));
  }
  if (auto version = ParseSemver(response.body)) return *version;
  throw Error("unparseable version body: " + util::Quote(response.body));
}

}  // namespace vorn::update
