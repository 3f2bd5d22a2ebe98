#pragma once

#include "internal/client/records.h"
#include "internal/util/json.h"

namespace vorn::client {

// Decoders of the service's records. Unknown keys are ignored, keys are matched ignoring letter case (an exact
// match wins), a missing or null key leaves the field empty and null leaves the whole record empty. A value of the
// wrong type, or a createdAt that is not RFC 3339, throws a vorn::Error naming the field.
Namespace DecodeNamespace(const util::JSON& value);
Stage DecodeStage(const util::JSON& value);
Secret DecodeSecret(const util::JSON& value);
Config DecodeConfig(const util::JSON& value);
DeviceStart DecodeDeviceStart(const util::JSON& value);
DevicePollResult DecodeDevicePollResult(const util::JSON& value);

}  // namespace vorn::client
