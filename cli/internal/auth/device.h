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

// How PollUntil pauses between polls; tests pass a recorder instead of really sleeping.
using SleepFunction = std::function<void(std::chrono::seconds)>;

void SleepFor(std::chrono::seconds duration);

// Polls until the service approves the device code and returns the approving answer. The first poll is made at
// once; a pause of `intervalSeconds` (negative counts as 0) follows each "pending" answer. There is no deadline:
// the service ends the loop by answering "expired" (ErrDeviceCodeExpired) or any status other than "pending"
// ("unexpected status: ..."). A failed poll is passed on unchanged, without a retry.
client::DevicePollResult PollUntil(client::Poller& poller, const std::string& deviceCode, std::int64_t intervalSeconds,
                                   const SleepFunction& sleep = SleepFor);

// The page where the person approves the login, with the user code already filled in: the base URL without its
// trailing slashes, the verification path as received, and "?code=" with the query-escaped user code.
std::string VerificationLink(std::string_view baseURL, std::string_view verificationURI, std::string_view userCode);

}  // namespace vorn::auth
