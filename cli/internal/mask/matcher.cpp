#include "internal/mask/matcher.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vorn::mask {

Automaton::Automaton(const std::vector<std::string>& patterns) {
  std::size_t bytes = 0;
  for (const std::string& pattern : patterns) bytes += pattern.size();
  std::size_t capacity = 16;
  while (capacity < 2 * bytes) capacity *= 2;  // at most half full: probes stay short and always end
  edgeKeys_.assign(capacity, 0);
  edgeTargets_.assign(capacity, kNone);
  edgeMask_ = capacity - 1;
  for (auto* perState : {&failure_, &depth_, &matchLen_, &firstChild_, &nextSibling_}) {
    perState->reserve(bytes + 1);
    perState->assign(1, 0);
  }
  byteInto_.assign(1, 0);
  for (const std::string& pattern : patterns) {
    if (!pattern.empty()) Add(pattern);
  }
  Link();
  MarkStarts(patterns);
}

std::size_t Automaton::Slot(State state, unsigned char byte) const {
  const std::uint64_t key = Key(state, byte);
  for (std::size_t slot = (key * 0x9E3779B97F4A7C15u >> 32) & edgeMask_;; slot = (slot + 1) & edgeMask_) {
    if (edgeKeys_[slot] == key || edgeKeys_[slot] == 0) return slot;
  }
}

void Automaton::Add(const std::string& pattern) {
  longest_ = std::max(longest_, pattern.size());
  State state = 0;
  for (const unsigned char byte : pattern) {
    State child = state == 0 ? rootNext_[byte] : Child(state, byte);
    if (child == kNone) child = AddChild(state, byte);
    state = child;
  }
  matchLen_[state] = static_cast<std::uint32_t>(pattern.size());
}

// Marks the grams that Scan needs to skip where no pattern begins. Grams are as long as the shortest pattern, up to
// kGram bytes.
void Automaton::MarkStarts(const std::vector<std::string>& patterns) {
  std::size_t shortest = SIZE_MAX;
  for (const std::string& pattern : patterns) {
    if (!pattern.empty()) shortest = std::min(shortest, pattern.size());
  }
  if (shortest == SIZE_MAX) shortest = kGram;
  gram_ = static_cast<std::uint32_t>(std::min(shortest, kGram));
  gramMask_ = gram_ == kGram ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * gram_)) - 1;
  window_ = shortest >= kGram + 2 ? std::min<std::size_t>(shortest, 64) : 0;
  for (const std::string& pattern : patterns) {
    if (pattern.empty()) continue;
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < gram_; ++i) first |= std::uint32_t{static_cast<unsigned char>(pattern[i])} << (8 * i);
    Put(starts_, first);
    for (std::size_t at = 0; window_ != 0 && at + kGram <= window_; ++at) {
      Put(early_, Gram(reinterpret_cast<const unsigned char*>(pattern.data()) + at));
    }
  }
}

void Automaton::Put(GramSet& set, std::uint32_t gram) {
  const std::uint32_t bit = (gram * 0x9E3779B1u) >> 16;
  set[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// A pattern that began at a skipped position would have begun with the gram looked at there, or (the long jumps)
// have covered the last gram of the window with a gram of its first window_ bytes.
std::size_t Automaton::SkipToStart(const unsigned char* text, std::size_t at, std::size_t size) const {
  for (;;) {
    if (window_ != 0) {
      while (at + window_ <= size && !Has(early_, Gram(text + at + window_ - kGram))) at += window_ - kGram + 1;
    }
    if (at + kGram > size || MayStartAt(text + at)) return at;
    ++at;
  }
}

Automaton::State Automaton::AddChild(State parent, unsigned char byte) {
  const auto child = static_cast<State>(failure_.size());
  failure_.push_back(0);
  depth_.push_back(depth_[parent] + 1);
  matchLen_.push_back(0);
  firstChild_.push_back(kNone);
  nextSibling_.push_back(firstChild_[parent]);
  byteInto_.push_back(byte);
  firstChild_[parent] = child;
  if (parent == 0) {
    rootNext_[byte] = child;
  } else {
    const std::size_t slot = Slot(parent, byte);
    edgeKeys_[slot] = Key(parent, byte);
    edgeTargets_[slot] = child;
  }
  return child;
}

// Breadth first, so that the failure state of each state (shallower than it) is complete before its children's are
// found through it.
void Automaton::Link() {
  std::vector<State> queue;
  queue.reserve(failure_.size());
  for (State child = firstChild_[0]; child != kNone; child = nextSibling_[child]) queue.push_back(child);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const State state = queue[head];
    matchLen_[state] = std::max(matchLen_[state], matchLen_[failure_[state]]);
    for (State child = firstChild_[state]; child != kNone; child = nextSibling_[child]) {
      failure_[child] = Next(failure_[state], byteInto_[child]);
      queue.push_back(child);
    }
  }
  firstChild_ = {};
  nextSibling_ = {};
  byteInto_ = {};
}

void Stream::Feed(std::string_view in, std::string& out) {
  const std::size_t end = Scan(in, held_.size());
  const std::size_t keep = std::min<std::size_t>(automaton_->depth_[state_], end);
  std::size_t until = end - keep;
  // Covered bytes come out as kMask whatever follows them, so a run that reaches the held bytes goes out too.
  for (const auto& [begin, coveredEnd] : covered_) {
    if (begin <= until && coveredEnd > until) until = coveredEnd;
  }
  Emit(in, until, out);
}

void Stream::Flush(std::string& out) { Emit({}, held_.size(), out); }

void Stream::Rebase(const Automaton& automaton) {
  automaton_ = &automaton;
  state_ = 0;
  covered_.clear();
  const std::string held = std::exchange(held_, {});
  Scan(held, 0);
  held_ = held;
}

// Runs the automaton over `in`, whose first byte is at `base`, and records what the patterns cover. Where the
// automaton is at its root, bytes are skipped as long as no pattern begins with them (SkipToStart): in ordinary
// output that is nearly every byte. The last bytes of a read always go through the automaton.
std::size_t Stream::Scan(std::string_view in, std::size_t base) {
  const Automaton& a = *automaton_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t size = in.size();
  Automaton::State state = state_;
  for (std::size_t i = 0; i < size;) {
    if (state == 0) {
      i = a.SkipToStart(bytes, i, size);
      state = a.rootNext_[bytes[i++]];
    } else {
      state = a.Next(state, bytes[i++]);
      // Nearly every byte begins some pattern, so after a mismatch the automaton rarely falls back to its root by
      // itself: a prefix shorter than a gram that no pattern begins with sends the scan back to skipping.
      const std::uint32_t depth = a.depth_[state];
      if (depth < a.gram_ && depth <= i && i - depth + Automaton::kGram <= size && !a.MayStartAt(bytes + i - depth)) {
        i = i - depth + 1;
        state = 0;
        continue;
      }
    }
    if (const std::uint32_t length = a.matchLen_[state]; length != 0) {
      const std::size_t end = base + i;
      Cover(end - std::min<std::size_t>(length, end), end);
    }
  }
  state_ = state;
  return base + size;
}

void Stream::Cover(std::size_t begin, std::size_t end) {
  while (!covered_.empty() && begin <= covered_.back().second) {
    begin = std::min(begin, covered_.back().first);
    covered_.pop_back();
  }
  covered_.emplace_back(begin, end);
}

// Writes the bytes before `until` (positions count from the first held byte, then on through `in`) with each
// covered run as kMask, and holds back the rest.
void Stream::Emit(std::string_view in, std::size_t until, std::string& out) {
  const std::size_t heldSize = held_.size();
  const auto append = [&](std::string& to, std::size_t from, std::size_t till) {
    if (from < heldSize) to.append(held_, from, std::min(till, heldSize) - from);
    if (till > heldSize) {
      const std::size_t start = std::max(from, heldSize);
      to.append(in.substr(start - heldSize, till - start));
    }
  };
  std::size_t pos = 0;
  std::size_t kept = 0;
  for (const auto& [begin, end] : covered_) {
    if (begin >= until) break;
    if (begin > pos) {
      append(out, pos, begin);
      lastWasMask_ = false;
    }
    if (!lastWasMask_) out.append(kMask);
    lastWasMask_ = true;
    pos = std::min(end, until);
    if (end <= until) ++kept;
  }
  if (pos < until) {
    append(out, pos, until);
    lastWasMask_ = false;
  }

  covered_.erase(covered_.begin(), covered_.begin() + static_cast<std::ptrdiff_t>(kept));
  for (auto& [begin, end] : covered_) {
    begin = std::max(begin, until) - until;
    end -= until;
  }
  std::string rest;
  append(rest, until, heldSize + in.size());
  held_ = std::move(rest);
}

}  // namespace vorn::mask
