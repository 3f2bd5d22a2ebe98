#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "internal/util/time.h"

namespace vorn::client {

// The service's records, as the client holds them. Optional texts distinguish "absent or null" from "".

struct Namespace {
  std::string ID;        // "id"
  std::string Name;      // "name"
  std::string PathGlob;  // "pathGlob"
  bool operator==(const Namespace&) const = default;
};

struct Stage {
  std::string ID;                            // "id"
  std::string Name;                          // "name"
  std::int64_t Position = 0;                 // "position"
  std::optional<std::string> ParentStageID;  // "parentStageId"
};

struct Secret {
  std::string Name;           // "name"
  std::int64_t Version = 0;   // "version"
  util::Timestamp CreatedAt;  // "createdAt", RFC 3339; absent or null leaves the zero time
};

struct Config {
  std::string ID;                        // "id"
  std::string Env;                       // "env"
  std::optional<std::string> Namespace;  // "namespace"; no value for the root scope
};

struct DeviceStart {
  std::string DeviceCode;       // "device_code"
  std::string UserCode;         // "user_code"
  std::string VerificationURI;  // "verification_uri"
  std::int64_t ExpiresIn = 0;   // "expires_in"
  std::int64_t Interval = 0;    // "interval"
};

struct DevicePollResult {
  std::string Status;        // "status"
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
};

// Secret name -> value.
using SecretMap = std::map<std::string, std::string>;

}  // namespace vorn::client
