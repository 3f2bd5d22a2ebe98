#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/util/time.h"
#include "internal/util/json.h"

namespace vorn::devservice {

struct DeviceSettings {
  std::int64_t expires_in = 600;  // seconds a login may stay open
  std::int64_t interval = 1;      // seconds the client should wait between polls
  bool auto_approve = false;      // approve every login as it starts
};

// What a client gets when it opens a login.
struct DeviceGrant {
  std::string device_code;
  std::string user_code;
  std::int64_t expires_in = 0;
  std::int64_t interval = 0;
};

// Unknown codes (never issued, already redeemed, or forgotten after expiry) count as expired.
enum class LoginState { kPending, kApproved, kExpired };

struct PollOutcome {
  LoginState state = LoginState::kPending;
  std::string access_token;   // set when approved
  std::string refresh_token;  // set when approved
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
  PollOutcome Poll(const std::string& device_code);
  // Read-only look at a login by user code; a page shown by GET must never approve.
  LoginState Lookup(const std::string& user_code) const;
  LoginState Approve(const std::string& user_code);

  bool Accepts(std::string_view bearer_token) const;

  // The issued tokens as the state file holds them (a list of hashes), and back.
  util::OrderedJSON ToJSON() const;
  void LoadJSON(const util::JSON& token_hashes);

 private:
  struct Login {
    std::string user_code;
    std::int64_t expires_at = 0;
    bool approved = false;
  };

  // The device code of the live login with this user code, or nullptr.
  const std::string* DeviceCodeOf(const std::string& user_code) const;
  bool IsLive(const Login& login) const;
  std::string NewUserCode() const;
  void DropExpired();

  util::Clock clock_;
  DeviceSettings settings_;
  std::map<std::string, Login> logins_;  // by device code
  std::set<std::string> token_hashes_;
};

}  // namespace vorn::devservice
