/*
 * Keeps open logins in a map keyed by device code, each with its user code, expiry time and
 * approval flag, beside a set of access-token hashes. Start opens a login. Lookup and Approve
 * reach a login through its user code. Poll on the device code answers pending or expired; once
 * the login is approved, Poll mints the tokens and removes the login. Accepts checks a bearer
 * token against the hash set, which ToJSON and LoadJSON move to and from the state file. Liveness
 * is judged against the injected clock on every call.
 */
#include "cmd/vorn-dev-service/device_auth.h"

#include "cmd/vorn-dev-service/crypto.h"

namespace vorn::devservice {

namespace {

// Letters that cannot be mistaken for one another or for digits when read off a terminal.
constexpr std::string_view kUserCodeLetters = "BCDFGHJKLMNPQRSTVWXZ";

}  // namespace

DeviceAuth::DeviceAuth(util::Clock clock, DeviceSettings settings) : clock_(std::move(clock)), settings_(settings) {}

DeviceGrant DeviceAuth::Start() {
  // Expired logins are removed here and when their own code is polled, so logins that are never
  // polled do not pile up.
  DropExpired();
  // 32 random bytes give a 64-digit hexadecimal device code.
  std::string deviceCode = RandomHex(32);
  std::string userCode = NewUserCode();
  logins_[deviceCode] = {userCode, clock_() + settings_.expiresIn, settings_.autoApprove};
  return {std::move(deviceCode), std::move(userCode), settings_.expiresIn, settings_.interval};
}

PollOutcome DeviceAuth::Poll(const std::string& deviceCode) {
  auto it = logins_.find(deviceCode);
  if (it == logins_.end()) return {LoginState::kExpired, "", ""};
  // A login past its expiry is erased on its first poll and reported as expired, exactly like a
  // code that was never issued.
  if (!IsLive(it->second)) {
    logins_.erase(it);
    return {LoginState::kExpired, "", ""};
  }
  if (!it->second.approved) return {LoginState::kPending, "", ""};
  logins_.erase(it);  // the tokens are handed out once
  // Only the access token's hash goes into the accepted set. The refresh token is returned to the
  // client but never accepted by Accepts.
  PollOutcome outcome{LoginState::kApproved, "vat_" + RandomHex(32), "vrt_" + RandomHex(32)};
  tokenHashes_.insert(Sha256Hex(outcome.accessToken));
  return outcome;
}

LoginState DeviceAuth::Lookup(const std::string& userCode) const {
  const std::string* deviceCode = DeviceCodeOf(userCode);
  if (deviceCode == nullptr) return LoginState::kExpired;
  // at() cannot throw here, because DeviceCodeOf only returns keys that exist in logins_.
  return logins_.at(*deviceCode).approved ? LoginState::kApproved : LoginState::kPending;
}

LoginState DeviceAuth::Approve(const std::string& userCode) {
  const std::string* deviceCode = DeviceCodeOf(userCode);
  if (deviceCode == nullptr) return LoginState::kExpired;
  logins_.at(*deviceCode).approved = true;
  return LoginState::kApproved;
}

bool DeviceAuth::Accepts(std::string_view bearerToken) const {
  return !bearerToken.empty() && tokenHashes_.contains(Sha256Hex(bearerToken));
}

util::OrderedJSON DeviceAuth::ToJSON() const { return tokenHashes_; }

// Builds the new set separately and swaps it in only after every entry has passed its check. A
// malformed list therefore throws and leaves the previous hashes untouched. A null value loads an
// empty set.
void DeviceAuth::LoadJSON(const util::JSON& tokenHashes) {
  std::set<std::string> loaded;
  if (!tokenHashes.is_null()) {
    if (!tokenHashes.is_array()) util::ThrowWrongType(tokenHashes, "tokenHashes", "array");
    for (const util::JSON& hash : tokenHashes) {
      if (!hash.is_string()) util::ThrowWrongType(hash, "tokenHashes", "string");
      loaded.insert(hash.get<std::string>());
    }
  }
  tokenHashes_ = std::move(loaded);
}

const std::string* DeviceAuth::DeviceCodeOf(const std::string& userCode) const {
  // A linear scan over all logins. Expired logins are skipped, so a user code still held by a dead
  // login only ever finds the live one.
  for (const auto& [deviceCode, login] : logins_) {
    if (login.userCode == userCode && IsLive(login)) return &deviceCode;
  }
  return nullptr;
}

// A login is live up to, but not including, expiresAt. One started at 1000 with expiresIn 600 is
// live at 1599 and expired at 1600.
bool DeviceAuth::IsLive(const Login& login) const { return clock_() < login.expiresAt; }

std::string DeviceAuth::NewUserCode() const {
  // Bytes from this bound up would favour the first letters.
  constexpr unsigned kUnbiasedBound = 256 - 256 % kUserCodeLetters.size();
  for (;;) {
    std::string letters;
    // Draws batches of 8 random bytes until 8 letters are accepted. Accepted bytes left over in
    // the last batch are dropped.
    while (letters.size() < 8) {
      for (unsigned char byte : RandomBytes(8)) {
        if (byte < kUnbiasedBound && letters.size() < 8) letters += kUserCodeLetters[byte % kUserCodeLetters.size()];
      }
    }
    // Formats the letters as XXXX-XXXX and draws a whole new code if a live login already uses it,
    // which keeps live user codes unique.
    std::string code = letters.substr(0, 4) + "-" + letters.substr(4);
    if (DeviceCodeOf(code) == nullptr) return code;
  }
}

void DeviceAuth::DropExpired() {
  std::erase_if(logins_, [&](const auto& entry) { return !IsLive(entry.second); });
}

}  // namespace vorn::devservice
