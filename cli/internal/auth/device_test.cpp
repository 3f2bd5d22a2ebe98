#include "internal/auth/device.h"

#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "internal/client/http.h"

namespace vorn::auth {
namespace {

using std::chrono::seconds;

// Answers polls from a script and records the device codes it was asked about.
class ScriptedPoller : public client::Poller {
 public:
  explicit ScriptedPoller(std::deque<std::string> statuses) : statuses_(std::move(statuses)) {}

  client::DevicePollResult DevicePoll(const std::string& device_code) override {
    codes.push_back(device_code);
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

 private:
  std::deque<std::string> statuses_;
};

struct PauseRecorder {
  std::vector<seconds> pauses;
  SleepFunction Fn() {
    return [this](seconds d) { pauses.push_back(d); };
  }
};

TEST(PollUntil, FirstApprovalReturnsAtOnceWithoutPause) {
  ScriptedPoller poller({"approved"});
  PauseRecorder pauses;
  client::DevicePollResult result = PollUntil(poller, "dev-1", 5, pauses.Fn());
  EXPECT_EQ(result.AccessToken, "at-1");
  EXPECT_EQ(result.RefreshToken, "rt-1");
  EXPECT_EQ(poller.codes, std::vector<std::string>{"dev-1"});
  EXPECT_TRUE(pauses.pauses.empty());
}

TEST(PollUntil, PausesTheIntervalAfterEachPendingAnswer) {
  ScriptedPoller poller({"pending", "pending", "pending", "approved"});
  PauseRecorder pauses;
  EXPECT_EQ(PollUntil(poller, "dev-1", 3, pauses.Fn()).Status, "approved");
  EXPECT_EQ(poller.codes.size(), 4u);
  EXPECT_EQ(pauses.pauses, (std::vector<seconds>{seconds(3), seconds(3), seconds(3)}));
}

TEST(PollUntil, ZeroOrNegativeIntervalPollsWithoutPause) {
  for (std::int64_t interval : {0, -1, -3600}) {
    ScriptedPoller poller({"pending", "pending", "approved"});
    PauseRecorder pauses;
    EXPECT_EQ(PollUntil(poller, "d", interval, pauses.Fn()).Status, "approved") << interval;
    EXPECT_EQ(poller.codes.size(), 3u) << interval;
    EXPECT_TRUE(pauses.pauses.empty()) << interval;
  }
}

TEST(PollUntil, ExpiredIsTheSentinelError) {
  ScriptedPoller poller({"pending", "expired"});
  PauseRecorder pauses;
  try {
    PollUntil(poller, "d", 1, pauses.Fn());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "device code expired");
    EXPECT_NE(e.Find<ErrDeviceCodeExpired>(), nullptr);
  }
  EXPECT_EQ(pauses.pauses.size(), 1u);
}

TEST(PollUntil, AnyOtherStatusEndsTheLoop) {
  // Status texts compare exactly, case included; the empty text is not a status either.
  for (const std::string status : {"slow_down", "", "Approved", "PENDING", "expired "}) {
    ScriptedPoller poller({status, "approved"});
    PauseRecorder pauses;
    try {
      PollUntil(poller, "d", 1, pauses.Fn());
      ADD_FAILURE() << "no error for " << status;
    } catch (const ErrDeviceCodeExpired&) {
      ADD_FAILURE() << "expired for " << status;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "unexpected status: " + status);
    }
    EXPECT_EQ(poller.codes.size(), 1u) << status;
    EXPECT_TRUE(pauses.pauses.empty()) << status;
  }
}

TEST(PollUntil, PollFailurePassesThroughWithoutRetry) {
  ScriptedPoller poller({"pending"});  // the second poll fails
  PauseRecorder pauses;
  try {
    PollUntil(poller, "d", 2, pauses.Fn());
    FAIL() << "no error";
  } catch (const client::TransportError& e) {
    EXPECT_STREQ(e.what(), "poll: connection refused");
  }
  EXPECT_EQ(poller.codes.size(), 2u);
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
