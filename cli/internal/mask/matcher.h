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

// Every pattern in one Aho–Corasick automaton, built once and then only read, by any number of Streams. The trie's
// edges live in one hash table rather than in a row per state, so that building it for many long patterns costs
// about as much as reading them: the run's start-up pays for it.
class Automaton {
 public:
  using State = std::uint32_t;  // 0 is the root

  // Empty patterns are ignored.
  explicit Automaton(const std::vector<std::string>& patterns);

  std::size_t Longest() const { return longest_; }

 private:
  friend class Stream;
  static constexpr State kNone = 0;  // no edge: the root is nobody's child

  void Add(const std::string& pattern);
  State AddChild(State parent, unsigned char byte);
  void Link();
  void MarkStarts(const std::vector<std::string>& patterns);

  std::size_t Slot(State state, unsigned char byte) const;
  State Child(State state, unsigned char byte) const {
    const std::size_t slot = Slot(state, byte);
    return edgeKeys_[slot] == Key(state, byte) ? edgeTargets_[slot] : kNone;
  }
  static std::uint64_t Key(State state, unsigned char byte) { return (std::uint64_t{state} << 8 | byte) + 1; }
  // The state after `byte`: the longest pattern prefix that the text read so far ends with.
  State Next(State state, unsigned char byte) const {
    for (; state != 0; state = failure_[state]) {
      if (const State child = Child(state, byte); child != kNone) return child;
    }
    return rootNext_[byte];
  }
  // The kGram bytes at `text` as one number.
  static std::uint32_t Gram(const unsigned char* text) {
    return text[0] | text[1] << 8 | text[2] << 16 | std::uint32_t{text[3]} << 24;
  }
  using GramSet = std::array<std::uint64_t, 65536 / 64>;  // hashed grams: rarely a false yes, never a false no
  static void Put(GramSet& set, std::uint32_t gram);
  static bool Has(const GramSet& set, std::uint32_t gram) {
    const std::uint32_t bit = (gram * 0x9E3779B1u) >> 16;
    return (set[bit / 64] >> (bit % 64)) & 1;
  }
  // Whether some pattern may begin at `text`, which has kGram bytes.
  bool MayStartAt(const unsigned char* text) const { return Has(starts_, Gram(text) & gramMask_); }
  // The first position from `at` on where a pattern may begin, or where fewer than kGram bytes are left.
  std::size_t SkipToStart(const unsigned char* text, std::size_t at, std::size_t size) const;
  static constexpr std::size_t kGram = 4;

  std::vector<std::uint64_t> edgeKeys_;  // open addressing; 0 marks a free slot
  std::vector<State> edgeTargets_;
  std::size_t edgeMask_ = 0;
  std::array<State, 256> rootNext_{};
  std::vector<State> failure_;                   // by state: the longest proper suffix that is a pattern prefix
  std::vector<std::uint32_t> depth_;             // by state: the length of the prefix it stands for
  std::vector<std::uint32_t> matchLen_;          // by state: the longest pattern that ends there (0: none)
  std::vector<State> firstChild_, nextSibling_;  // the trie's shape, walked once while linking
  std::vector<unsigned char> byteInto_;          // by state: the byte of the edge into it
  std::uint32_t gram_ = 0;      // the bytes of a gram that every pattern has: the shortest length, up to kGram
  std::uint32_t gramMask_ = 0;  // those bytes of kGram
  GramSet starts_{};            // the first gram of every pattern
  // With patterns of at least `window_` bytes (0: too short to help): every gram inside their first window_ bytes.
  // A window of text whose last gram is none of those holds no pattern start before that gram.
  std::size_t window_ = 0;
  GramSet early_{};
  std::size_t longest_ = 0;
};

// One output stream being masked. Each byte is written as soon as it can no longer be part of a secret; only the
// bytes that may still begin one are held back, never more than the longest pattern minus one byte. Every maximal
// run of bytes covered by occurrences of patterns comes out as one kMask.
class Stream {
 public:
  explicit Stream(const Automaton& automaton) : automaton_(&automaton) {}

  // Reads `in` and appends to `out` what may be written now.
  void Feed(std::string_view in, std::string& out);
  // Appends what is held back (a pause in the output) and keeps the matching state, so that the rest of a secret
  // that follows is still masked.
  void Flush(std::string& out);
  // The number of bytes held back.
  std::size_t Held() const { return held_.size(); }
  // Goes on with `automaton`'s patterns, which must outlive this, looking at the held bytes again; what was
  // written already is not looked at again.
  void Rebase(const Automaton& automaton);

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in held_ followed by the current input

  std::size_t Scan(std::string_view in, std::size_t base);
  void Cover(std::size_t begin, std::size_t end);
  void Emit(std::string_view in, std::size_t until, std::string& out);

  const Automaton* automaton_;
  Automaton::State state_ = 0;
  std::string held_;
  std::vector<Span> covered_;  // disjoint, not adjacent, in order; all in the held bytes or the current input
  bool lastWasMask_ = false;   // the last byte written was covered: a covered run that follows joins its kMask
};

}  // namespace vorn::mask
