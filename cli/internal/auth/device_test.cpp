#include "internal/auth/device.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "internal/client/http.h"
#include "internal/client/url.h"

namespace vorn::auth {
namespace {

using std::chrono::seconds;

// Answers polls from a script and records the device codes it was asked about.
class ScriptedPoller : public client::Poller {
 public:
  explicit ScriptedPoller(std::deque<std::string> statuses) : statuses_(std::move(statuses)) {}

  client::DevicePollResult PollDeviceLogin(const std::string& deviceCode) override {
    codes.push_back(deviceCode);
    if (onPoll) onPoll();
    if (statuses_.empty()) throw client::TransportError("poll: connection refused");
    client::DevicePollResult answer;
    answer.Status = statuses_.front();
    statuses_.pop_front();
    if (answer.Status == "approved") {
      answer.AccessToken = "at-1";
      answer.RefreshToken = "rt-1";
    }
    return answer;
  }

  std::vector<std::string> codes;
  std::function<void()> onPoll;

 private:
  std::deque<std::string> statuses_;
};

// A clock that moves only when PollUntil pauses, or when a test moves it (a poll the service holds open).
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<seconds> pauses;
  PollClock Fn() {
    return {[this] { return now; },
            [this](seconds d) {
              pauses.push_back(d);
              now += d;
            }};
  }
};

TEST(PollUntil, FirstApprovalReturnsAtOnceWithoutPause) {
  ScriptedPoller poller({"approved"});
  FakeClock clock;
  client::DevicePollResult result = PollUntil(poller, "dev-1", 5, 600, clock.Fn());
  EXPECT_EQ(result.AccessToken, "at-1");
  EXPECT_EQ(result.RefreshToken, "rt-1");
  EXPECT_EQ(poller.codes, std::vector<std::string>{"dev-1"});
  EXPECT_TRUE(clock.pauses.empty());
}

TEST(PollUntil, PausesTheIntervalAfterEachPendingAnswer) {
  ScriptedPoller poller({"pending", "pending", "pending", "approved"});
  FakeClock clock;
  EXPECT_EQ(PollUntil(poller, "dev-1", 3, 600, clock.Fn()).Status, "approved");
  EXPECT_EQ(poller.codes.size(), 4u);
  EXPECT_EQ(clock.pauses, (std::vector<seconds>{seconds(3), seconds(3), seconds(3)}));
}

TEST(PollUntil, ZeroOrNegativeIntervalPollsWithoutPause) {
  for (std::int64_t interval : {0, -1, -3600}) {
    ScriptedPoller poller({"pending", "pending", "approved"});
    FakeClock clock;
    EXPECT_EQ(PollUntil(poller, "d", interval, 600, clock.Fn()).Status, "approved") << interval;
    EXPECT_EQ(poller.codes.size(), 3u) << interval;
    EXPECT_TRUE(clock.pauses.empty()) << interval;
  }
}

TEST(PollUntil, ExpiredIsTheSentinelError) {
  ScriptedPoller poller({"pending", "expired"});
  FakeClock clock;
  try {
    PollUntil(poller, "d", 1, 600, clock.Fn());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "device code expired");
    EXPECT_NE(e.Find<ErrDeviceCodeExpired>(), nullptr);
  }
  EXPECT_EQ(clock.pauses.size(), 1u);
}

TEST(PollUntil, AnyOtherStatusEndsTheLoop) {
  // Status texts compare exactly, case included; the empty text is not a status either.
  for (const std::string status : {"slow_down", "", "Approved", "PENDING", "expired "}) {
    ScriptedPoller poller({status, "approved"});
    FakeClock clock;
    try {
      PollUntil(poller, "d", 1, 600, clock.Fn());
      ADD_FAILURE() << "no error for " << status;
    } catch (const ErrDeviceCodeExpired&) {
      ADD_FAILURE() << "expired for " << status;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "unexpected status: " + status);
    }
    EXPECT_EQ(poller.codes.size(), 1u) << status;
    EXPECT_TRUE(clock.pauses.empty()) << status;
  }
}

TEST(PollUntil, PollFailurePassesThroughWithoutRetry) {
  ScriptedPoller poller({"pending"});  // the second poll fails
  FakeClock clock;
  try {
    PollUntil(poller, "d", 2, 600, clock.Fn());
    FAIL() << "no error";
  } catch (const client::TransportError& e) {
    EXPECT_STREQ(e.what(), "poll: connection refused");
  }
  EXPECT_EQ(poller.codes.size(), 2u);
}

TEST(PollUntil, GivesUpWhenTheDeviceCodeExpiresWhileTheServiceSaysPending) {
  const struct {
    std::int64_t interval, expiresIn;
    seconds pollTakes;  // a service may hold each poll open
    std::size_t polls;
  } cases[] = {
      {5, 12, seconds(0), 3},   // polls at 0, 5 and 10 s; the next would come at 15 s
      {5, 10, seconds(0), 2},   // the code is gone at the moment of the third poll
      {0, 60, seconds(20), 3},  // no pause: each held-open poll moves the clock
      {5, 0, seconds(0), 180},  // no lifetime given: 15 minutes
      {5, -7, seconds(0), 180}, {3600, INT64_MAX, seconds(0), 24},  // capped at a day, without overflowing the clock
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.expiresIn));
    FakeClock clock;
    ScriptedPoller poller(std::deque<std::string>(1000, "pending"));
    poller.onPoll = [&] { clock.now += c.pollTakes; };
    try {
      PollUntil(poller, "d", c.interval, c.expiresIn, clock.Fn());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "device code expired");
      EXPECT_NE(e.Find<ErrDeviceCodeExpired>(), nullptr);
    }
    EXPECT_EQ(poller.codes.size(), c.polls);
  }
}

// A service that asks for a pause longer than the code lives gets an expired code, not a login that waits on.
TEST(PollUntil, NoPauseOutlastsTheDeviceCode) {
  FakeClock clock;
  ScriptedPoller poller({"pending", "approved"});
  try {
    PollUntil(poller, "d", INT64_MAX, 60, clock.Fn());
    ADD_FAILURE() << "no error";
  } catch (const ErrDeviceCodeExpired&) {
  }
  EXPECT_EQ(poller.codes.size(), 1u);
  EXPECT_EQ(clock.pauses, std::vector<seconds>{seconds(60)});
}

TEST(PollUntil, AnApprovalJustBeforeExpiryCounts) {
  FakeClock clock;
  ScriptedPoller poller({"pending", "pending", "approved"});
  EXPECT_EQ(PollUntil(poller, "d", 5, 11, clock.Fn()).Status, "approved");
  EXPECT_EQ(clock.pauses, (std::vector<seconds>{seconds(5), seconds(5)}));
}

TEST(VerificationLink, JoinsBaseUriAndEscapedCode) {
  struct Case {
    std::string base, uri, code, want;
  };
  const std::vector<Case> cases = {
      {"https://api.example", "/device", "ABCD-1234", "https://api.example/device?code=ABCD-1234"},
      {"https://api.example/", "/device", "X", "https://api.example/device?code=X"},
      {"https://api.example///", "/device", "X", "https://api.example/device?code=X"},
      {"https://api.example/v1/", "/device", "X", "https://api.example/v1/device?code=X"},
      {"https://api.example", "device", "X", "https://api.exampledevice?code=X"},  // joined as received
      {"https://api.example", "/d", "a b/c+d", "https://api.example/d?code=a+b%2Fc%2Bd"},
      {"https://api.example", "/d", "-._~%?&=#", "https://api.example/d?code=-._~%25%3F%26%3D%23"},
      {"https://api.example", "/d", "\xc3\xa9", "https://api.example/d?code=%C3%A9"},
      {"https://api.example", "/d", "", "https://api.example/d?code="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerificationLink(c.base, c.uri, c.code), c.want) << c.base << " " << c.code;
  }
}

}  // namespace
}  // namespace vorn::auth
