#include "internal/fallback/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::fallback {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Cheap enough to seal and open hundreds of times in a test.
constexpr KdfCost kCheap{4, 1, 1};

const KeyMaterial kPassphrase{KeySource::kPassphrase, "correct horse"};
const KeyMaterial kToken{KeySource::kBearerToken, "tok-abcdefgh"};

const Snapshot kSnapshot{{"shop", "dev", "api"},
                         1781234567,
                         {{"PLAIN", "value"},
                          {"EMPTY", ""},
                          {"NUL", "a\0b"s},
                          {"UNICODE", "h\u00e9llo \u2028 \U0001F600"},
                          {"QUOTES", "'\"$HOME\\n"}}};

std::string openError(std::string_view sealed, const KeyMaterial& key) {
  try {
    Open(sealed, key);
    return "(opened)";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(Snapshot, RoundTripsUnderEitherKeyAndHidesEverything) {
  for (const KeyMaterial& key : {kPassphrase, kToken}) {
    const std::string sealed = Seal(kSnapshot, key, kCheap);
    EXPECT_EQ(Open(sealed, key), kSnapshot);
    // A fresh salt and nonce every time.
    EXPECT_NE(Seal(kSnapshot, key, kCheap), sealed);
    for (const std::string& clear : {key.secret, "shop"s, "PLAIN"s, "value"s, "1781234567"s}) {
      EXPECT_THAT(sealed, Not(HasSubstr(clear)));
    }
  }
  // The root scope and an empty secret list survive too.
  const Snapshot empty{{"p", "e", ""}, 0, {}};
  EXPECT_EQ(Open(Seal(empty, kToken, kCheap), kToken), empty);
}

TEST(Snapshot, TheDefaultCostRoundTrips) { EXPECT_EQ(Open(Seal(kSnapshot, kPassphrase), kPassphrase), kSnapshot); }

TEST(Snapshot, TheWrongKeyNamesWhatToCheck) {
  const std::string byPassphrase = Seal(kSnapshot, kPassphrase, kCheap);
  const std::string byToken = Seal(kSnapshot, kToken, kCheap);
  EXPECT_EQ(openError(byPassphrase, {KeySource::kPassphrase, "wrong"}),
            "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered");
  EXPECT_THAT(openError(byToken, {KeySource::kBearerToken, "tok-other"}),
              HasSubstr("the bearer token is not the one the file was written with"));
  EXPECT_EQ(openError(byPassphrase, kToken), "the file was written with VORN_FALLBACK_PASSPHRASE, which is not set");
  EXPECT_EQ(openError(byToken, kPassphrase),
            "the file was written with the bearer token, not with VORN_FALLBACK_PASSPHRASE");
  EXPECT_EQ(openError(byToken, {KeySource::kBearerToken, ""}),
            "no key: VORN_FALLBACK_PASSPHRASE and the bearer token are both empty");
}

TEST(Snapshot, EveryChangedByteIsRefused) {
  const std::string sealed = Seal(kSnapshot, kPassphrase, kCheap);
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80}) {
      std::string altered = sealed;
      altered[at] = static_cast<char>(altered[at] ^ flip);
      EXPECT_NE(openError(altered, kPassphrase), "(opened)") << "byte " << at;
    }
  }
}

TEST(Snapshot, CutOrLengthenedFilesAreNamedSo) {
  const std::string sealed = Seal(kSnapshot, kPassphrase, kCheap);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a vorn fallback file"},
      {"VORN", "not a vorn fallback file"},
      {"plain text, not ours at all", "not a vorn fallback file"},
      {sealed.substr(0, 40), "the file is truncated"},
      {sealed.substr(0, sealed.size() - 1), "the file is truncated"},
      {sealed.substr(0, sealed.size() / 2), "the file is truncated"},
      {sealed + "x", "the file is damaged (unexpected bytes at its end)"},
      {"VORNFB\x02" + sealed.substr(7), "unknown fallback file format 2"},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(openError(file, kPassphrase), want) << file.size();
}

TEST(Snapshot, AHostileCostIsRefusedBeforeAnyDerivation) {
  std::string sealed = Seal(kSnapshot, kPassphrase, kCheap);
  sealed[8] = 24;  // log2 N: 2^24 blocks of 128 bytes, 2 GiB
  EXPECT_EQ(openError(sealed, kPassphrase), "the file is damaged (bad header)");
}

TEST(Snapshot, WrittenPrivatelyThroughARename) {
  test::TempDir dir;
  const std::string path = dir.Join("fallback.bin");
  util::WriteFile(path, "older, readable by all", 0644);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  Write(path, kSnapshot, kToken);
  EXPECT_EQ(test::FileMode(path), 0600);
  EXPECT_EQ(test::EntryNames(dir.Path()), std::vector<std::string>{"fallback.bin"});
  EXPECT_EQ(Read(path, kToken), kSnapshot);

  EXPECT_THROW(Write(dir.Join("missing/fallback.bin"), kSnapshot, kToken), SystemError);
  EXPECT_THROW(Read(dir.Join("absent"), kToken), SystemError);
}

}  // namespace
}  // namespace vorn::fallback
