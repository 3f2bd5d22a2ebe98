#include "internal/auth/device.h"

#include <algorithm>
#include <thread>

#include "internal/client/url.h"

namespace vorn::auth {

void SleepFor(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

namespace {

// A lifetime longer than any device code lives, yet far from overflowing the clock.
constexpr std::chrono::seconds kLongestDeviceCodeLifetime{24 * 60 * 60};

std::chrono::seconds DeviceCodeLifetime(std::int64_t expiresInSeconds) {
  if (expiresInSeconds <= 0) return kDefaultDeviceCodeLifetime;
  return std::min(std::chrono::seconds(expiresInSeconds), kLongestDeviceCodeLifetime);
}

}  // namespace

client::DevicePollResult PollUntil(client::Poller& poller, const std::string& deviceCode, std::int64_t intervalSeconds,
                                   std::int64_t expiresInSeconds, const PollClock& clock) {
  const auto deadline = clock.now() + DeviceCodeLifetime(expiresInSeconds);
  const std::chrono::seconds interval{std::max<std::int64_t>(intervalSeconds, 0)};
  for (;;) {
    client::DevicePollResult answer = poller.PollDeviceLogin(deviceCode);
    if (answer.Status == "approved") return answer;
    if (answer.Status == "expired") throw ErrDeviceCodeExpired();
    if (answer.Status != "pending") throw Error("unexpected status: " + answer.Status);
    // No pause outlasts the code: an interval of years would otherwise hold the login long after it expired.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - clock.now());
    if (interval.count() > 0 && left.count() > 0) clock.sleep(std::min(interval, left));
    // A service may hold each poll open instead of asking for pauses, so the clock is read after both.
    if (clock.now() >= deadline) throw ErrDeviceCodeExpired();
  }
}

std::string VerificationLink(std::string_view baseURL, std::string_view verificationURI, std::string_view userCode) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string link(baseURL);
  link += verificationURI;
  link += "?code=";
  link += client::EscapeQueryComponent(userCode);
  return link;
}

}  // namespace vorn::auth
