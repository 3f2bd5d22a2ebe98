#pragma once

#include <string>

namespace vorn::gcp {

// An identity token of the workload's default service account, issued by the instance metadata server for
// `audience`. The server is GCE_METADATA_HOST when set, else the platform's standard metadata host; the token is
// returned byte for byte as opaque text.
std::string FetchIDToken(const std::string& audience);

// The same request against an explicit base URL ("http://host:port"). Transport failures and the 5-second
// time-out come as client::TransportError; any status but 200 as "metadata server: <status>"; a token over 64 KiB
// as "metadata server: identity token larger than the limit of 64 KiB".
std::string FetchIDTokenFrom(const std::string& base, const std::string& audience);

}  // namespace vorn::gcp
