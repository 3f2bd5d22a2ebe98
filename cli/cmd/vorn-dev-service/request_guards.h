#pragma once

#include <string_view>

namespace vorn::devservice {

// Whether a Host header names this machine's loopback: "localhost" (or a name under it), an address in
// 127.0.0.0/8 or [::1], with or without a port. A web page that rebinds its own name to 127.0.0.1 still sends
// its own name, so refusing every other Host keeps other sites' scripts away from the service.
bool IsLoopbackHost(std::string_view host);

// Whether `origin` (an Origin header) is the origin of a page this service served under `host` (its Host header)
// and `scheme`. Browsers send Origin with every form POST; another site's form carries its own.
bool IsSameOrigin(std::string_view origin, std::string_view scheme, std::string_view host);

}  // namespace vorn::devservice
