// libFuzzer entry: the service's answers are outside input. Whatever a body holds,
//   - the scanner that ends a body after its first JSON value finds the same end however the body is cut into
//     pieces on the way;
//   - parsing it and decoding it into each of the service's records ends in a value or a vorn::Error;
//   - what vorn writes of a parsed value (caches, credentials) reads back as the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/client/wire.h"
#include "internal/util/error.h"
#include "internal/util/json.h"

namespace vorn::client {
namespace {

template <class Operation>
void Tolerate(Operation operation) {
  try {
    operation();
  } catch (const Error&) {
    // Malformed JSON, or a value of the wrong kind for a record, is an expected outcome.
  }
}

// Where the first value of `body` ends, as the scanner finds it with the body arriving in two pieces.
std::size_t FirstValueEnd(std::string_view body, std::size_t cut) {
  util::FirstValueScanner scanner;
  const std::size_t kept = scanner.Feed(body.substr(0, cut));
  if (kept < cut) return kept;
  return cut + scanner.Feed(body.substr(cut));
}

void DecodeAsEveryRecord(const util::JSON& value) {
  Tolerate([&] { DecodeNamespace(value); });
  Tolerate([&] { DecodeStage(value); });
  Tolerate([&] { DecodeSecret(value); });
  Tolerate([&] { DecodeConfig(value); });
  Tolerate([&] { DecodeDeviceStart(value); });
  Tolerate([&] { DecodeDevicePollResult(value); });
  Tolerate([&] { util::GetStringMap(value, "secrets"); });
  Tolerate([&] { util::DecodeStringMap(value, "results"); });
  Tolerate([&] { util::GetList<Secret>(value, "secrets", DecodeSecret); });
}

void CheckWrittenReadsBack(const util::JSON& value) {
  if (util::ParseJSON(util::DumpJSON(util::OrderedJSON(value))) != value) std::abort();
}

}  // namespace
}  // namespace vorn::client

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::size_t whole = util::FirstValueScanner().Feed(body);
  for (std::size_t cut = 0; cut <= body.size(); cut += 1 + body.size() / 8) {
    if (client::FirstValueEnd(body, cut) != whole) std::abort();
  }

  client::Tolerate([&] { util::ParseJSON(body); });
  client::Tolerate([&] {
    const util::JSON answer = util::ParseFirstJSON(body);
    client::DecodeAsEveryRecord(answer);
    // The records of a list, and the scopes of a batch answer.
    for (const util::JSON& element : answer) {
      if (element.is_structured()) client::DecodeAsEveryRecord(element);
    }
    client::CheckWrittenReadsBack(answer);
  });
  return 0;
}
