/*
 * Tests DeviceAuth with a clock the test controls. It covers the pending, approve and redeem-once
 * cycle, expiry at exactly expiresIn, auto-approval, and reloading token hashes from their JSON
 * form.
 */
#include "cmd/vorn-dev-service/device_auth.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/util/error.h"

namespace vorn::devservice {
namespace {

class DevServiceDeviceAuthTest : public ::testing::Test {
 protected:
  std::int64_t now_ = 1000;
  // The clock lambda reads now_ through this on every call, so a test moves time forward by
  // changing now_ between calls.
  DeviceAuth auth_{[this] { return now_; }, DeviceSettings{.expiresIn = 600, .interval = 1, .autoApprove = false}};
};

TEST_F(DevServiceDeviceAuthTest, PendingUntilApprovedThenTokensOnce) {
  const DeviceGrant grant = auth_.Start();
  EXPECT_EQ(grant.expiresIn, 600);
  EXPECT_EQ(grant.interval, 1);
  // The character ranges spell out the twenty-letter alphabet: B–D, F–H, J–N, P–T, V–X and Z, with
  // a dash after the fourth letter.
  EXPECT_TRUE(std::regex_match(grant.userCode, std::regex("[B-DF-HJ-NP-TV-XZ]{4}-[B-DF-HJ-NP-TV-XZ]{4}")))
      << grant.userCode;
  // The device code is 32 random bytes in hexadecimal.
  EXPECT_EQ(grant.deviceCode.size(), 64u);

  EXPECT_EQ(auth_.Poll(grant.deviceCode).state, LoginState::kPending);
  EXPECT_EQ(auth_.Lookup(grant.userCode), LoginState::kPending);
  EXPECT_EQ(auth_.Poll(grant.deviceCode).state, LoginState::kPending);  // looking did not approve

  EXPECT_EQ(auth_.Approve(grant.userCode), LoginState::kApproved);
  EXPECT_EQ(auth_.Lookup(grant.userCode), LoginState::kApproved);
  const PollOutcome approved = auth_.Poll(grant.deviceCode);
  ASSERT_EQ(approved.state, LoginState::kApproved);
  EXPECT_TRUE(auth_.Accepts(approved.accessToken));
  // The refresh token is never added to the accepted set, and an empty token is refused before any
  // hashing.
  EXPECT_FALSE(auth_.Accepts(approved.refreshToken));
  EXPECT_FALSE(auth_.Accepts(""));

  // Redeemed: the codes are gone.
  EXPECT_EQ(auth_.Poll(grant.deviceCode).state, LoginState::kExpired);
  EXPECT_EQ(auth_.Approve(grant.userCode), LoginState::kExpired);
}

TEST_F(DevServiceDeviceAuthTest, ExpiresAfterExpiresIn) {
  const DeviceGrant grant = auth_.Start();
  // At 1599, one second before expiresAt (1600), the login is still live. The next step reaches
  // 1600, where it has expired.
  now_ += 599;
  EXPECT_EQ(auth_.Poll(grant.deviceCode).state, LoginState::kPending);
  now_ += 1;
  EXPECT_EQ(auth_.Lookup(grant.userCode), LoginState::kExpired);
  EXPECT_EQ(auth_.Approve(grant.userCode), LoginState::kExpired);
  EXPECT_EQ(auth_.Poll(grant.deviceCode).state, LoginState::kExpired);
  EXPECT_EQ(auth_.Poll("never-issued").state, LoginState::kExpired);
}

TEST(DevServiceDeviceAuth, AutoApproveAndTokenHashesSurviveAReload) {
  // The clock is fixed at 0 with expiresIn 600, so the login cannot expire during the test, and
  // auto-approval makes the very first poll return tokens.
  DeviceAuth auth([] { return 0; }, DeviceSettings{.expiresIn = 600, .interval = 1, .autoApprove = true});
  const PollOutcome outcome = auth.Poll(auth.Start().deviceCode);
  ASSERT_EQ(outcome.state, LoginState::kApproved);

  const util::OrderedJSON saved = auth.ToJSON();
  EXPECT_EQ(util::DumpJSON(saved).find(outcome.accessToken), std::string::npos);  // hashes only
  // A fresh instance with default settings has no logins, so only the loaded hashes let it accept
  // the token.
  DeviceAuth reloaded([] { return 0; }, DeviceSettings{});
  reloaded.LoadJSON(util::JSON::parse(util::DumpJSON(saved)));
  EXPECT_TRUE(reloaded.Accepts(outcome.accessToken));
  // An entry that is not a string must throw vorn::Error.
  EXPECT_THROW(reloaded.LoadJSON(util::JSON::parse("[1]")), Error);
}

}  // namespace
}  // namespace vorn::devservice
