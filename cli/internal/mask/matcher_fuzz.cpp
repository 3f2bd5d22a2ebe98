// libFuzzer entry: the streaming matcher, read in pieces of any size, must write exactly what the naive reference
// writes for the whole text, and never hold back a whole pattern.
//
// Input: a byte N, then N+1 patterns separated by NUL bytes (the rest of the input is the text), then piece sizes
// taken from the text's own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/mask/matcher.h"
#include "internal/mask/naive_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> patterns;
  for (int i = 0; i <= data[0] % 8; ++i) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    if (nul > 0 && nul <= 64) patterns.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  if (patterns.empty()) return 0;

  const vorn::mask::Automaton automaton(patterns);
  vorn::mask::Stream stream(automaton);
  std::string out;
  std::size_t step = 0;
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t piece = 1 + static_cast<unsigned char>(rest[step++ % rest.size()]) % 32;
    stream.Feed(rest.substr(at, piece), out);
    if (stream.Held() >= automaton.Longest()) std::abort();
    at += piece;
  }
  stream.Flush(out);
  if (out != vorn::mask::NaiveMask(rest, patterns)) std::abort();
  return 0;
}
