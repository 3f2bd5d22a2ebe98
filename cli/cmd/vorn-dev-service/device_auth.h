#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/util/json.h"
#include "internal/util/time.h"

namespace vorn::devservice {

struct DeviceSettings {
  std::int64_t expiresIn = 600;  // seconds a login may stay open
  std::int64_t interval = 1;     // seconds the client should wait between polls
  bool autoApprove = false;      // approve every login as it starts
};

// What a client gets when it opens a login.
struct DeviceGrant {
  std::string deviceCode;
  std::string userCode;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
};

// Unknown codes (never issued, already redeemed, or forgotten after expiry) count as expired.
enum class LoginState { kPending, kApproved, kExpired };

struct PollOutcome {
  LoginState state = LoginState::kPending;
  std::string accessToken;   // set when approved
  std::string refreshToken;  // set when approved
};

// Device logins and the bearer tokens they issue. A person approves a login by its user code; the client's next
// poll then receives the tokens once and the login is gone. Only SHA-256 hashes of issued tokens are kept, so
// the state file holds no usable credential.
//
// Not thread-safe: the service guards it with a mutex.
class DeviceAuth {
 public:
  DeviceAuth(util::Clock clock, DeviceSettings settings);

  DeviceGrant Start();
  PollOutcome Poll(const std::string& deviceCode);
  // Read-only look at a login by user code; a page shown by GET must never approve.
  LoginState Lookup(const std::string& userCode) const;
  LoginState Approve(const std::string& userCode);

  bool Accepts(std::string_view bearerToken) const;

  // The issued tokens as the state file holds them (a list of hashes), and back.
  util::OrderedJSON ToJSON() const;
  void LoadJSON(const util::JSON& tokenHashes);

 private:
  struct Login {
    std::string userCode;
    std::int64_t expiresAt = 0;
    bool approved = false;
  };

  // The device code of the live login with this user code, or nullptr.
  const std::string* DeviceCodeOf(const std::string& userCode) const;
  bool IsLive(const Login& login) const;
  std::string NewUserCode() const;
  void DropExpired();

  util::Clock clock_;
  DeviceSettings settings_;
  std::map<std::string, Login> logins_;  // by device code
  std::set<std::string> tokenHashes_;
};

}  // namespace vorn::devservice
