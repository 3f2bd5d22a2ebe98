#include "internal/auth/device.h"

#include <algorithm>
#include <thread>

#include "internal/client/url.h"

namespace vorn::auth {

void SleepFor(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

client::DevicePollResult PollUntil(client::Poller& poller, const std::string& deviceCode, std::int64_t intervalSeconds,
                                   const SleepFunction& sleep) {
  const std::chrono::seconds interval{std::max<std::int64_t>(intervalSeconds, 0)};
  for (;;) {
    client::DevicePollResult answer = poller.DevicePoll(deviceCode);
    if (answer.Status == "approved") return answer;
    if (answer.Status == "expired") throw ErrDeviceCodeExpired();
    if (answer.Status != "pending") throw Error("unexpected status: " + answer.Status);
    if (interval.count() > 0) sleep(interval);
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
