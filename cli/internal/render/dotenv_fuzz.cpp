// libFuzzer entry: whatever names and values the secrets hold, vorn's own reader must read FormatDotenv's text
// back as exactly the secrets it wrote, no more, no fewer, and nothing it skipped.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/envfile/parser.h"
#include "internal/render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  vorn::render::Secrets secrets;
  while (input.remaining_bytes() > 0) {
    std::string name = input.ConsumeRandomLengthString(64);
    secrets[std::move(name)] = input.ConsumeRandomLengthString(256);
  }
  const vorn::render::Rendered rendered = vorn::render::FormatDotenv(secrets);
  for (const vorn::render::Skipped& skipped : rendered.skipped) {
    if (skipped.why.empty() || secrets.erase(skipped.name) != 1) std::abort();
  }
  if (vorn::envfile::Parse(rendered.text) != secrets) std::abort();  // a parse error escapes and fails the run too
  return 0;
}
