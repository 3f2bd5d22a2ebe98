// libFuzzer entry: URLs come from configuration and the environment, and RedactURL shows them in messages. Any
// text must come out without a crash, and a secret planted in the text as a password or as a query value must not
// come out at all, whatever surrounds it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/client/url.h"

namespace {

// Bytes no URL around the secret is left holding, so that the secret is found only where it was planted.
constexpr char kSecretByte = '\x01';
const std::string kSecret(4, kSecretByte);

std::string WithoutSecretBytes(std::string text) {
  std::erase(text, kSecretByte);
  return text;
}

// Aborts when the redacted `url` shows the secret.
void ExpectHidden(const std::string& url) {
  if (vorn::client::RedactURL(url).find(kSecretByte) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string before = WithoutSecretBytes(input.ConsumeRandomLengthString(256));
  const std::string key = WithoutSecretBytes(input.ConsumeRandomLengthString(64));
  const std::string after = WithoutSecretBytes(input.ConsumeRemainingBytesAsString());
  vorn::client::RedactURL(before + after);

  // Whatever the text before "://" (a scheme or not), a password that follows it is hidden ...
  const std::string head = before + "://";
  ExpectHidden(head + key + ":" + kSecret + "@" + after);
  // ... and so is a query value anywhere, unless a "#" has started the fragment before it.
  if ((before + key).find('#') == std::string::npos) {
    ExpectHidden(head + "?" + key + "=" + kSecret + after);
    ExpectHidden(before + "?" + key + "=" + kSecret + "://" + after);
  }
  return 0;
}
