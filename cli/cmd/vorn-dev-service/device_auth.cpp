#include "cmd/vorn-dev-service/device_auth.h"

#include "cmd/vorn-dev-service/crypto.h"

namespace vorn::devservice {

namespace {

// Letters that cannot be mistaken for one another or for digits when read off a terminal.
constexpr std::string_view kUserCodeLetters = "BCDFGHJKLMNPQRSTVWXZ";

}  // namespace

DeviceAuth::DeviceAuth(util::Clock clock, DeviceSettings settings) : clock_(std::move(clock)), settings_(settings) {}

DeviceGrant DeviceAuth::Start() {
  DropExpired();
  std::string device_code = RandomHex(32);
  std::string user_code = NewUserCode();
  logins_[device_code] = {user_code, clock_() + settings_.expires_in, settings_.auto_approve};
  return {std::move(device_code), std::move(user_code), settings_.expires_in, settings_.interval};
}

PollOutcome DeviceAuth::Poll(const std::string& device_code) {
  auto it = logins_.find(device_code);
  if (it == logins_.end()) return {LoginState::kExpired, "", ""};
  if (!IsLive(it->second)) {
    logins_.erase(it);
    return {LoginState::kExpired, "", ""};
  }
  if (!it->second.approved) return {LoginState::kPending, "", ""};
  logins_.erase(it);  // the tokens are handed out once
  PollOutcome outcome{LoginState::kApproved, "vat_" + RandomHex(32), "vrt_" + RandomHex(32)};
  token_hashes_.insert(Sha256Hex(outcome.access_token));
  return outcome;
}

LoginState DeviceAuth::Lookup(const std::string& user_code) const {
  const std::string* device_code = DeviceCodeOf(user_code);
  if (device_code == nullptr) return LoginState::kExpired;
  return logins_.at(*device_code).approved ? LoginState::kApproved : LoginState::kPending;
}

LoginState DeviceAuth::Approve(const std::string& user_code) {
  const std::string* device_code = DeviceCodeOf(user_code);
  if (device_code == nullptr) return LoginState::kExpired;
  logins_.at(*device_code).approved = true;
  return LoginState::kApproved;
}

bool DeviceAuth::Accepts(std::string_view bearer_token) const {
  return !bearer_token.empty() && token_hashes_.contains(Sha256Hex(bearer_token));
}

util::OrderedJSON DeviceAuth::ToJSON() const { return token_hashes_; }

void DeviceAuth::LoadJSON(const util::JSON& token_hashes) {
  std::set<std::string> loaded;
  if (!token_hashes.is_null()) {
    if (!token_hashes.is_array()) util::ThrowWrongType(token_hashes, "tokenHashes", "array");
    for (const util::JSON& hash : token_hashes) {
      if (!hash.is_string()) util::ThrowWrongType(hash, "tokenHashes", "string");
      loaded.insert(hash.get<std::string>());
    }
  }
  token_hashes_ = std::move(loaded);
}

const std::string* DeviceAuth::DeviceCodeOf(const std::string& user_code) const {
  for (const auto& [device_code, login] : logins_) {
    if (login.user_code == user_code && IsLive(login)) return &device_code;
  }
  return nullptr;
}

bool DeviceAuth::IsLive(const Login& login) const { return clock_() < login.expires_at; }

std::string DeviceAuth::NewUserCode() const {
  // Bytes from this bound up would favour the first letters.
  constexpr unsigned kUnbiasedBound = 256 - 256 % kUserCodeLetters.size();
  for (;;) {
    std::string letters;
    while (letters.size() < 8) {
      for (unsigned char byte : RandomBytes(8)) {
        if (byte < kUnbiasedBound && letters.size() < 8) letters += kUserCodeLetters[byte % kUserCodeLetters.size()];
      }
    }
    std::string code = letters.substr(0, 4) + "-" + letters.substr(4);
    if (DeviceCodeOf(code) == nullptr) return code;
  }
}

void DeviceAuth::DropExpired() {
  std::erase_if(logins_, [&](const auto& entry) { return !IsLive(entry.second); });
}

}  // namespace vorn::devservice
