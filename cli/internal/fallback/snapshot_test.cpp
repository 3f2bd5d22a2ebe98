#include "internal/fallback/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::fallback {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Where the header's record length starts: after "VORNFB", five single bytes, the salt and the nonce.
constexpr std::size_t kHeaderLengthAt = 6 + 5 + 16 + 12;

const KeyMaterial kPassphrase{KeySource::kPassphrase, "correct horse"};
const KeyMaterial kToken{KeySource::kBearerToken, "tok-abcdefgh"};

const Snapshot kSnapshot{{"shop", "dev", "api"},
                         1781234567,
                         {{"PLAIN", "value"},
                          {"EMPTY", ""},
                          {"NUL", "a\0b"s},
                          {"UNICODE", "h\u00e9llo \u2028 \U0001F600"},
                          {"QUOTES", "'\"$HOME\\n"}}};

std::string OpenError(std::string_view sealed, const KeyMaterial& key) {
  try {
    Open(sealed, key);
    return "(opened)";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(Snapshot, RoundTripsUnderEitherKeyAndHidesEverything) {
  for (const KeyMaterial& key : {kPassphrase, kToken}) {
    const std::string sealed = Seal(kSnapshot, key);
    EXPECT_EQ(Open(sealed, key), kSnapshot);
    // A fresh salt and nonce every time.
    EXPECT_NE(Seal(kSnapshot, key), sealed);
    for (const std::string& clear : {key.secret, "shop"s, "PLAIN"s, "value"s, "1781234567"s}) {
      EXPECT_THAT(sealed, Not(HasSubstr(clear)));
    }
  }
  // The root scope and an empty secret list survive too.
  const Snapshot empty{{"p", "e", ""}, 0, {}};
  EXPECT_EQ(Open(Seal(empty, kToken), kToken), empty);
}

TEST(Snapshot, TheWrongKeyNamesWhatToCheck) {
  const std::string byPassphrase = Seal(kSnapshot, kPassphrase);
  const std::string byToken = Seal(kSnapshot, kToken);
  EXPECT_EQ(OpenError(byPassphrase, {KeySource::kPassphrase, "wrong"}),
            "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered");
  EXPECT_THAT(OpenError(byToken, {KeySource::kBearerToken, "tok-other"}),
              HasSubstr("the bearer token is not the one the file was written with"));
  EXPECT_EQ(OpenError(byPassphrase, kToken), "the file was written with VORN_FALLBACK_PASSPHRASE, which is not set");
  EXPECT_EQ(OpenError(byToken, kPassphrase),
            "the file was written with the bearer token, not with VORN_FALLBACK_PASSPHRASE");
  EXPECT_EQ(OpenError(byToken, {KeySource::kBearerToken, ""}),
            "no key: VORN_FALLBACK_PASSPHRASE and the bearer token are both empty");
}

TEST(Snapshot, EveryChangedByteIsRefused) {
  const std::string sealed = Seal(kSnapshot, kToken);  // its cheap derivation keeps hundreds of opens quick
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80}) {
      std::string altered = sealed;
      altered[at] = static_cast<char>(altered[at] ^ flip);
      EXPECT_NE(OpenError(altered, kToken), "(opened)") << "byte " << at;
    }
  }
}

TEST(Snapshot, CutOrLengthenedFilesAreNamedSo) {
  const std::string sealed = Seal(kSnapshot, kPassphrase);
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
  for (const auto& [file, want] : cases) EXPECT_EQ(OpenError(file, kPassphrase), want) << file.size();
}

// A forged cost is refused before the key derivation it asks for: a larger one could take seconds of CPU or all
// memory, and any other is no file vorn wrote.
TEST(Snapshot, ACostOtherThanTheOneVornWritesIsRefusedBeforeAnyDerivation) {
  constexpr std::size_t kLog2N = 8, kR = 9, kP = 10;
  const std::vector<std::pair<std::size_t, std::uint8_t>> forged = {
      {kLog2N, 24},  // 2^24 blocks of 128 bytes, 2 GiB
      {kP, 16},      // 16 times the work, within any memory bound
      {kP, 2},      {kR, 1}, {kLog2N, 14},
  };
  for (const KeyMaterial& key : {kPassphrase, kToken}) {
    const std::string original = Seal(kSnapshot, key);
    for (const auto& [at, value] : forged) {
      std::string sealed = original;
      sealed[at] = static_cast<char>(value);
      EXPECT_EQ(OpenError(sealed, key), "the file is damaged (bad header)") << at << "=" << int{value};
    }
  }
  // The passphrase's cost under the token is forged as well.
  std::string sealed = Seal(kSnapshot, kToken);
  sealed[kLog2N] = static_cast<char>(kPassphraseCost.log2N);
  EXPECT_EQ(OpenError(sealed, kToken), "the file is damaged (bad header)");
}

// The file is read no further than its header allows: a file over 64 MiB, one whose header announces more, and one
// longer than its header says are refused as bad files, without reading what follows the header.
TEST(Snapshot, ReadChecksTheHeaderBeforeReadingMore) {
  test::TempDir dir;
  const std::string path = dir.Join("fallback.bin");
  const std::string sealed = Seal(kSnapshot, kToken);
  const auto readError = [&](const std::string& content, std::uint64_t size) {
    util::WriteFile(path, content, 0600);
    if (size != content.size() && ::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return std::string("?");
    try {
      Read(path, kToken);
      return std::string("(opened)");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  std::string announcesMore = sealed;
  announcesMore[kHeaderLengthAt] = 1;  // the record length's top byte: 2^56 bytes
  EXPECT_EQ(readError(sealed, sealed.size()), "(opened)");
  EXPECT_EQ(readError(sealed, 1ull << 30), "the file is damaged (larger than 64 MiB)");  // sparse: costs nothing
  EXPECT_EQ(readError(announcesMore, sealed.size()), "the file is damaged (larger than 64 MiB)");
  EXPECT_EQ(readError(sealed + "more", sealed.size() + 4), "the file is damaged (unexpected bytes at its end)");
  EXPECT_EQ(readError(std::string(100, 'x'), 50u << 20), "not a vorn fallback file");
  EXPECT_EQ(readError(sealed.substr(0, 20), 20), "the file is truncated");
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
