#include "internal/client/wire.h"

#include <string>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::client {
namespace {

// False for null, which leaves a record empty; throws for anything else that is not an object.
bool IsRecord(const util::JSON& value, std::string_view what) {
  if (value.is_null()) return false;
  util::RequireObject(value, what);
  return true;
}

util::Timestamp GetTime(const util::JSON& object, std::string_view key) {
  const std::optional<std::string> text = util::GetOptionalString(object, key);
  if (!text) return {};
  const std::optional<util::Timestamp> time = util::ParseRFC3339(*text);
  if (!time) {
    throw Error("json: cannot decode field \"" + std::string(key) + "\": " + util::Quote(*text) +
                " is not an RFC 3339 time");
  }
  return *time;
}

}  // namespace

Namespace DecodeNamespace(const util::JSON& value) {
  Namespace ns;
  if (!IsRecord(value, "namespace")) return ns;
  ns.ID = util::GetString(value, "id");
  ns.Name = util::GetString(value, "name");
  ns.PathGlob = util::GetString(value, "pathGlob");
  return ns;
}

Stage DecodeStage(const util::JSON& value) {
  Stage stage;
  if (!IsRecord(value, "stage")) return stage;
  stage.ID = util::GetString(value, "id");
  stage.Name = util::GetString(value, "name");
  stage.Position = util::GetInt64(value, "position");
  stage.ParentStageID = util::GetOptionalString(value, "parentStageId");
  return stage;
}

Secret DecodeSecret(const util::JSON& value) {
  Secret secret;
  if (!IsRecord(value, "secret")) return secret;
  secret.Name = util::GetString(value, "name");
  secret.Version = util::GetInt64(value, "version");
  secret.CreatedAt = GetTime(value, "createdAt");
  return secret;
}

Config DecodeConfig(const util::JSON& value) {
  Config config;
  if (!IsRecord(value, "config")) return config;
  config.ID = util::GetString(value, "id");
  config.Env = util::GetString(value, "env");
  config.Namespace = util::GetOptionalString(value, "namespace");
  return config;
}

DeviceStart DecodeDeviceStart(const util::JSON& value) {
  DeviceStart start;
  if (!IsRecord(value, "device start")) return start;
  start.DeviceCode = util::GetString(value, "device_code");
  start.UserCode = util::GetString(value, "user_code");
  start.VerificationURI = util::GetString(value, "verification_uri");
  start.ExpiresIn = util::GetInt64(value, "expires_in");
  start.Interval = util::GetInt64(value, "interval");
  return start;
}

DevicePollResult DecodeDevicePollResult(const util::JSON& value) {
  DevicePollResult result;
  if (!IsRecord(value, "device poll result")) return result;
  result.Status = util::GetString(value, "status");
  result.AccessToken = util::GetString(value, "access_token");
  result.RefreshToken = util::GetString(value, "refresh_token");
  return result;
}

}  // namespace vorn::client
