#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/client/interfaces.h"
#include "internal/client/records.h"
#include "internal/util/error.h"

namespace vorn::auth {

// The service reported the device code as expired: the person has to start the login again.
class ErrDeviceCodeExpired : public ErrorKind<ErrDeviceCodeExpired> {
 public:
  ErrDeviceCodeExpired() : ErrorKind("device code expired") {}
};

void SleepFor(std::chrono::seconds duration);

// The time PollUntil reads and how it pauses between polls; tests pass their own to move time on without waiting.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::seconds)> sleep = SleepFor;
};

// How long a device code lives when the start answer does not say.
inline constexpr std::chrono::seconds kDefaultDeviceCodeLifetime{15 * 60};

// Polls until the service approves the device code and returns the approving answer. The first poll is made at
// once; a pause of `intervalSeconds` (negative counts as 0), cut short where the code's lifetime ends, follows each
// "pending" answer. The loop ends with ErrDeviceCodeExpired when the service answers "expired" or once the code's
// lifetime (`expiresInSeconds` from now, kDefaultDeviceCodeLifetime when not above 0) has passed, so a service that
// stays "pending" cannot keep it polling forever; any status other than "pending" ends it with "unexpected status:
// ...". A failed poll is passed on unchanged, without a retry.
client::DevicePollResult PollUntil(client::Poller& poller, const std::string& deviceCode, std::int64_t intervalSeconds,
                                   std::int64_t expiresInSeconds, const PollClock& clock = {});

// The page where the person approves the login, with the user code already filled in: the base URL without its
// trailing slashes, the verification path as received, and "?code=" with the query-escaped user code.
std::string VerificationLink(std::string_view baseURL, std::string_view verificationURI, std::string_view userCode);

}  // namespace vorn::auth
