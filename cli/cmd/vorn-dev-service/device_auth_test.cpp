#include "cmd/vorn-dev-service/device_auth.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/util/error.h"

namespace vorn::devservice {
namespace {

class DevServiceDeviceAuthTest : public ::testing::Test {
 protected:
  std::int64_t now_ = 1000;
  DeviceAuth auth_{[this] { return now_; }, DeviceSettings{.expires_in = 600, .interval = 1, .auto_approve = false}};
};

TEST_F(DevServiceDeviceAuthTest, PendingUntilApprovedThenTokensOnce) {
  const DeviceGrant grant = auth_.Start();
  EXPECT_EQ(grant.expires_in, 600);
  EXPECT_EQ(grant.interval, 1);
  EXPECT_TRUE(std::regex_match(grant.user_code, std::regex("[B-DF-HJ-NP-TV-XZ]{4}-[B-DF-HJ-NP-TV-XZ]{4}")))
      << grant.user_code;
  EXPECT_EQ(grant.device_code.size(), 64u);

  EXPECT_EQ(auth_.Poll(grant.device_code).state, LoginState::kPending);
  EXPECT_EQ(auth_.Lookup(grant.user_code), LoginState::kPending);
  EXPECT_EQ(auth_.Poll(grant.device_code).state, LoginState::kPending);  // looking did not approve

  EXPECT_EQ(auth_.Approve(grant.user_code), LoginState::kApproved);
  EXPECT_EQ(auth_.Lookup(grant.user_code), LoginState::kApproved);
  const PollOutcome approved = auth_.Poll(grant.device_code);
  ASSERT_EQ(approved.state, LoginState::kApproved);
  EXPECT_TRUE(auth_.Accepts(approved.access_token));
  EXPECT_FALSE(auth_.Accepts(approved.refresh_token));
  EXPECT_FALSE(auth_.Accepts(""));

  // Redeemed: the codes are gone.
  EXPECT_EQ(auth_.Poll(grant.device_code).state, LoginState::kExpired);
  EXPECT_EQ(auth_.Approve(grant.user_code), LoginState::kExpired);
}

TEST_F(DevServiceDeviceAuthTest, ExpiresAfterExpiresIn) {
  const DeviceGrant grant = auth_.Start();
  now_ += 599;
  EXPECT_EQ(auth_.Poll(grant.device_code).state, LoginState::kPending);
  now_ += 1;
  EXPECT_EQ(auth_.Lookup(grant.user_code), LoginState::kExpired);
  EXPECT_EQ(auth_.Approve(grant.user_code), LoginState::kExpired);
  EXPECT_EQ(auth_.Poll(grant.device_code).state, LoginState::kExpired);
  EXPECT_EQ(auth_.Poll("never-issued").state, LoginState::kExpired);
}

TEST(DevServiceDeviceAuth, AutoApproveAndTokenHashesSurviveAReload) {
  DeviceAuth auth([] { return 0; }, DeviceSettings{.expires_in = 600, .interval = 1, .auto_approve = true});
  const PollOutcome outcome = auth.Poll(auth.Start().device_code);
  ASSERT_EQ(outcome.state, LoginState::kApproved);

  const util::OrderedJSON saved = auth.ToJSON();
  EXPECT_EQ(util::DumpJSON(saved).find(outcome.access_token), std::string::npos);  // hashes only
  DeviceAuth reloaded([] { return 0; }, DeviceSettings{});
  reloaded.LoadJSON(util::JSON::parse(util::DumpJSON(saved)));
  EXPECT_TRUE(reloaded.Accepts(outcome.access_token));
  EXPECT_THROW(reloaded.LoadJSON(util::JSON::parse("[1]")), Error);
}

}  // namespace
}  // namespace vorn::devservice
