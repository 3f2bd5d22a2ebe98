#include "internal/mask/matcher.h"

#include <algorithm>
#include <deque>

namespace vorn::mask {

Automaton::Automaton(const std::vector<std::string>& patterns) {
  BuildTrie(patterns);
  FillTransitions();
  PutMatchingStatesLast();
}

void Automaton::BuildTrie(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    for (const unsigned char byte : pattern) {
      if (class_[byte] == 0) class_[byte] = static_cast<std::uint16_t>(classes_++);
    }
  }
  next_.assign(classes_, 0);  // the root; 0 also stands for "no child yet", as no edge leads back to the root
  depth_.assign(1, 0);
  matchLen_.assign(1, 0);
  for (const std::string& pattern : patterns) {
    if (pattern.empty()) continue;
    longest_ = std::max(longest_, pattern.size());
    State state = 0;
    for (const unsigned char byte : pattern) {
      State& child = next_[state + class_[byte]];
      if (child == 0) {
        child = static_cast<State>(next_.size());
        depth_.push_back(depth_[Index(state)] + 1);
        matchLen_.push_back(0);
        next_.resize(next_.size() + classes_, 0);  // invalidates `child`, which is not used again
      }
      state = next_[state + class_[byte]];
    }
    matchLen_[Index(state)] = static_cast<std::uint32_t>(pattern.size());
    // A one-byte pattern begins with that byte whatever follows.
    const unsigned first = static_cast<unsigned char>(pattern[0]);
    for (unsigned second = 0; second < 256; ++second) {
      if (pattern.size() > 1) second = static_cast<unsigned char>(pattern[1]);
      const unsigned pair = first << 8 | second;
      pairStarts_[pair / 64] |= std::uint64_t{1} << (pair % 64);
      if (pattern.size() > 1) break;
    }
  }
}

// Breadth first, so that each state's failure state (the longest proper suffix that is a prefix) is complete
// before the state's own row takes its missing transitions from it.
void Automaton::FillTransitions() {
  std::vector<State> failure(depth_.size(), 0);
  std::deque<State> queue;
  for (std::size_t c = 0; c < classes_; ++c) {
    if (next_[c] != 0) queue.push_back(next_[c]);
  }
  while (!queue.empty()) {
    const State state = queue.front();
    queue.pop_front();
    const State fail = failure[Index(state)];
    matchLen_[Index(state)] = std::max(matchLen_[Index(state)], matchLen_[Index(fail)]);
    for (std::size_t c = 0; c < classes_; ++c) {
      State& target = next_[state + c];
      if (target == 0) {
        target = next_[fail + c];
      } else {
        failure[Index(target)] = next_[fail + c];
        queue.push_back(target);
      }
    }
  }
}

// The scan then tells a match by one comparison, off the path of the next lookup.
void Automaton::PutMatchingStatesLast() {
  const std::size_t count = depth_.size();
  std::vector<std::size_t> order;
  order.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (matchLen_[i] == 0) order.push_back(i);
  }
  firstMatching_ = static_cast<State>(order.size() * classes_);
  for (std::size_t i = 0; i < count; ++i) {
    if (matchLen_[i] != 0) order.push_back(i);
  }
  std::vector<State> newState(count);
  for (std::size_t i = 0; i < count; ++i) newState[order[i]] = static_cast<State>(i * classes_);

  std::vector<State> next(next_.size());
  std::vector<std::uint32_t> depth(count), matchLen(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t old = order[i];
    for (std::size_t c = 0; c < classes_; ++c) next[i * classes_ + c] = newState[Index(next_[old * classes_ + c])];
    depth[i] = depth_[old];
    matchLen[i] = matchLen_[old];
  }
  next_ = std::move(next);
  depth_ = std::move(depth);
  matchLen_ = std::move(matchLen);
}

void Stream::Feed(std::string_view in, std::string& out) {
  const std::size_t end = Scan(in, held_.size());
  const std::size_t keep = std::min<std::size_t>(automaton_.depth_[automaton_.Index(state_)], end);
  std::size_t until = end - keep;
  // Covered bytes come out as kMask whatever follows them, so a run that reaches the held bytes goes out too.
  for (const auto& [begin, coveredEnd] : covered_) {
    if (begin <= until && coveredEnd > until) until = coveredEnd;
  }
  Emit(in, until, out);
}

void Stream::Flush(std::string& out) { Emit({}, held_.size(), out); }

// Runs the automaton over `in`, whose first byte is at `base`, and records what the patterns cover. Where the
// automaton is at its root, bytes are skipped as long as no pattern begins with them and the byte after them: in
// ordinary output that is nearly every byte.
std::size_t Stream::Scan(std::string_view in, std::size_t base) {
  const Automaton& a = automaton_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t size = in.size();
  Automaton::State state = state_;
  for (std::size_t i = 0; i < size;) {
    if (state == 0) {
      while (i + 1 < size && !a.StartsAPattern(bytes[i], bytes[i + 1])) ++i;
    }
    state = a.next_[state + a.class_[bytes[i]]];
    ++i;
    if (a.Matches(state)) {
      const std::size_t end = base + i;
      Cover(end - std::min<std::size_t>(a.matchLen_[a.Index(state)], end), end);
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
