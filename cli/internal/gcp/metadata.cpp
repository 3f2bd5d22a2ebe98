#include "internal/gcp/metadata.h"

#include <chrono>
#include <utility>

#include "internal/client/http.h"
#include "internal/client/url.h"
#include "internal/util/env.h"
#include "internal/util/error.h"

namespace vorn::gcp {
namespace {

// The host name the platform documents for its instance metadata service.
constexpr const char* kDefaultMetadataHost = "metadata.google.internal";
constexpr std::chrono::milliseconds kTimeout{5000};
// Identity tokens are a few kilobytes; the limit keeps a broken or hostile server from filling memory.
constexpr std::size_t kMaxToken = std::size_t{64} << 10;

}  // namespace

std::string FetchIDToken(const std::string& audience) {
  const std::string host = util::Getenv("GCE_METADATA_HOST");
  const std::string base = "http://" + (host.empty() ? std::string(kDefaultMetadataHost) : host);
  return FetchIDTokenFrom(base, audience);
}

std::string FetchIDTokenFrom(const std::string& base, const std::string& audience) {
  client::HttpRequest request;
  // Query keys in sorted order: audience, then format.
  request.url = base + "/computeMetadata/v1/instance/service-accounts/default/identity?audience=" +
                client::EscapeQueryComponent(audience) + "&format=full";
  request.headers = {{"Metadata-Flavor", "Google"}};
  request.timeout = kTimeout;
  request.maxBody = kMaxToken;

  client::HttpSession session;
  client::HttpResponse response = session.Perform(request);
  if (response.status != 200) throw Error("metadata server: " + std::to_string(response.status));
  if (response.truncated) throw Error("metadata server: identity token larger than the limit of 64 KiB");
  return std::move(response.body);
}

}  // namespace vorn::gcp
