#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::mask {

// What stands in for a secret: a fixed text, so that its length is not revealed.
inline constexpr std::string_view kMask = "***";

// Every pattern in one deterministic automaton (Aho–Corasick with all transitions filled in), built once and then
// only read, by any number of Streams. Bytes that occur in no pattern share one input class, which keeps the table
// small.
class Automaton {
 public:
  // Empty patterns are ignored.
  explicit Automaton(const std::vector<std::string>& patterns);

  std::size_t Longest() const { return longest_; }

 private:
  friend class Stream;
  using State = std::uint32_t;  // a state's index times classes_: the offset of its row in next_

  void BuildTrie(const std::vector<std::string>& patterns);
  void FillTransitions();
  void PutMatchingStatesLast();

  std::size_t Index(State state) const { return state / classes_; }
  // Whether a pattern ends at `state`: the states where one does are numbered last.
  bool Matches(State state) const { return state >= firstMatching_; }
  // Whether some pattern begins with the two bytes.
  bool StartsAPattern(unsigned char a, unsigned char b) const {
    const unsigned pair = a << 8 | b;
    return (pairStarts_[pair / 64] >> (pair % 64)) & 1;
  }

  std::array<std::uint16_t, 256> class_{};  // byte -> input class; 0 for bytes in no pattern
  std::size_t classes_ = 1;
  std::vector<State> next_;              // row per state, one column per input class
  std::vector<std::uint32_t> depth_;     // by index: length of the longest pattern prefix the state stands for
  std::vector<std::uint32_t> matchLen_;  // by index: the longest pattern that ends there (0: none)
  State firstMatching_ = 0;
  std::array<std::uint64_t, 65536 / 64> pairStarts_{};
  std::size_t longest_ = 0;
};

// One output stream being masked. Each byte is written as soon as it can no longer be part of a secret; only the
// bytes that may still begin one are held back, never more than the longest pattern minus one byte. Every maximal
// run of bytes covered by occurrences of patterns comes out as one kMask.
class Stream {
 public:
  explicit Stream(const Automaton& automaton) : automaton_(automaton) {}

  // Reads `in` and appends to `out` what may be written now.
  void Feed(std::string_view in, std::string& out);
  // Appends what is held back (a pause in the output) and keeps the matching state, so that the rest of a secret
  // that follows is still masked.
  void Flush(std::string& out);
  // The number of bytes held back.
  std::size_t Held() const { return held_.size(); }

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in held_ followed by the current input

  std::size_t Scan(std::string_view in, std::size_t base);
  void Cover(std::size_t begin, std::size_t end);
  void Emit(std::string_view in, std::size_t end, std::string& out);

  const Automaton& automaton_;
  Automaton::State state_ = 0;
  std::string held_;
  std::vector<Span> covered_;  // disjoint, not adjacent, in order; all in the held bytes or the current input
  bool lastWasMask_ = false;   // the last byte written was covered: a covered run that follows joins its kMask
};

}  // namespace vorn::mask
