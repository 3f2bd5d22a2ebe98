/*
 * Checks Stream against fixed expectations and against NaiveMask, feeding each text in pieces so
 * that read boundaries fall at every byte inside a secret. MaskInPieces is the shared driver: it
 * feeds the pieces, checks after each one that fewer bytes than the longest pattern are held back,
 * and flushes at the end. The other tests cover the held count, a Flush in the middle of a secret,
 * a Rebase at each split point, a secret across a 64 KiB read, and random texts.
 */
#include "internal/mask/matcher.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/mask/naive_mask.h"

namespace vorn::mask {
namespace {

// `text` fed in pieces of `piece` bytes, then flushed at the end.
std::string MaskInPieces(const Automaton& automaton, std::string_view text, std::size_t piece) {
  Stream stream(automaton);
  std::string out;
  // substr clamps the last piece, so it may be shorter than `piece`.
  for (std::size_t at = 0; at < text.size(); at += piece) {
    stream.Feed(text.substr(at, piece), out);
    // Holding Longest() bytes would mean a whole pattern sat unmasked in the buffer.
    EXPECT_LT(stream.Held(), automaton.Longest());
  }
  stream.Flush(out);
  return out;
}

TEST(MatcherTest, MasksEveryCoveredRunOnceWhateverTheReads) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text, want;
  };
  // Overlapping occurrences merge. In "abcdefgh", "abcdef" covers bytes 0–5 and "cdefgh" covers
  // 2–7, which makes one run and so one "***". In "aaaaaaa" the four-byte occurrences at 0 to 3
  // cover all seven bytes.
  const std::vector<Case> cases = {
      {{"hunter2"}, "no secret here", "no secret here"},
      {{"hunter2"}, "pw=hunter2;", "pw=***;"},
      {{"hunter2"}, "hunter2hunter2 hunter2", "*** ***"},
      {{"hunter2"}, "hunterhunter2", "hunter***"},
      // One secret is the start of another, or lies inside it.
      {{"abcd", "abcdef"}, "xabcdey abcdefz", "x***ey ***z"},
      {{"abcdef", "cd"}, "abcdef abcdx", "*** ab***x"},
      {{"abcdef", "cdefgh"}, "abcdefgh", "***"},
      {{"aaaa"}, "aaaaaaa b aaa", "*** b aaa"},
      {{"line one", "line two"}, "line one\nline two\n", "***\n***\n"},
      {{"\x1b[31m"}, "\x1b[31mred", "***red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Automaton automaton(c.patterns);
    // Every piece size up to the whole text is tried, so a boundary falls at each offset inside
    // each secret.
    for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
      EXPECT_EQ(MaskInPieces(automaton, c.text, piece), c.want) << "pieces of " << piece;
    }
  }
}

TEST(MatcherTest, HoldsBackOnlyWhatMayStillBeASecret) {
  const Automaton automaton({"s3cr3t-token"});
  Stream stream(automaton);
  std::string out;
  stream.Feed("password: s3cr", out);
  EXPECT_EQ(out, "password: ");
  // "s3cr" is a prefix of the secret, so it waits; "password: " could not begin it and is written
  // at once.
  EXPECT_EQ(stream.Held(), 4u);
  stream.Feed("atch", out);  // not the secret after all
  EXPECT_EQ(out, "password: s3cratch");
  EXPECT_EQ(stream.Held(), 0u);
}

TEST(MatcherTest, AfterAPauseTheHeldBytesAreWrittenAndTheRestOfTheSecretStillMasked) {
  const Automaton automaton({"s3cr3t-token"});
  Stream stream(automaton);
  std::string out;
  stream.Feed("prompt> s3c", out);
  stream.Flush(out);
  EXPECT_EQ(out, "prompt> s3c");
  // The remaining bytes still complete the match begun before the Flush; only they are masked,
  // because "s3c" is already out.
  stream.Feed("r3t-token and s3cr3t-token", out);
  EXPECT_EQ(out, "prompt> s3c*** and ***");
}

TEST(MatcherTest, ARebaseKeepsTheSecretItsHeldBytesBeginAndMasksTheNewPatterns) {
  const Automaton before({"s3cr3t-token"});
  const Automaton after({"s3cr3t-token", "n3w-s3cr3t"});
  // Split at every byte of the old secret: the part read before the rebase is still held, and still masked.
  const std::string text = "a s3cr3t-token b n3w-s3cr3t c";
  // The secret occupies bytes 2 to 13, so split 2 puts all of it after the rebase and split 14
  // puts all of it before.
  for (std::size_t split = 2; split <= 14; ++split) {
    SCOPED_TRACE(split);
    Stream stream(before);
    std::string out;
    stream.Feed(std::string_view(text).substr(0, split), out);
    stream.Rebase(after);
    stream.Feed(std::string_view(text).substr(split), out);
    stream.Flush(out);
    EXPECT_EQ(out, "a *** b *** c");
  }
}

TEST(MatcherTest, ASecretAcrossEveryBoundaryOfA64KiBRead) {
  const std::string secret = "0123456789abcdef-secret-0123456789abcdef";
  const Automaton automaton({secret});
  constexpr std::size_t kRead = 64 * 1024;
  // The secret is 40 bytes. At before = 65496 it ends exactly at the first read's end, at 65536 it
  // starts the second read, and every split lies between.
  for (std::size_t before = kRead - secret.size(); before <= kRead; ++before) {
    const std::string text = std::string(before, '.') + secret + std::string(100, '.');
    ASSERT_EQ(MaskInPieces(automaton, text, kRead), std::string(before, '.') + "***" + std::string(100, '.'));
  }
}

// Small alphabets make overlaps, repeats and near misses common. Half the rounds have only patterns long enough
// for the scan's long jumps.
TEST(MatcherTest, AgreesWithTheNaiveReferenceOnRandomTexts) {
  // A fixed seed makes a failing round repeat.
  std::mt19937 random(19);
  const auto randomText = [&](std::size_t minLength, std::size_t maxLength) {
    std::string text(std::uniform_int_distribution<std::size_t>(minLength, maxLength)(random), ' ');
    for (char& c : text) c = "abc\n"[random() % 4];
    return text;
  };
  for (int round = 0; round < 4000; ++round) {
    const bool longPatterns = round % 2 == 1;
    std::vector<std::string> patterns;
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
      patterns.push_back(longPatterns ? randomText(6, 12) : randomText(1, 6));
    }
    const Automaton automaton(patterns);
    const std::string text = randomText(1, 300);
    ASSERT_EQ(MaskInPieces(automaton, text, 1 + random() % 17), NaiveMask(text, patterns)) << text;
  }
}

}  // namespace
}  // namespace vorn::mask
