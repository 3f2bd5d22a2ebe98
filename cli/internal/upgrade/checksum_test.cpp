/*
 * Checks LookupChecksum against the line rules of sha256sum lists and SHA256Hex against the known
 * digests of the empty string and "abc". Each lookup case names the digest expected back or, when
 * it has none, expects the not-found error naming kName.
 */
#include "internal/upgrade/checksum.h"

#include <gtest/gtest.h>

#include "internal/util/error.h"

namespace vorn::upgrade {
namespace {

const std::string kName = "vorn_linux_amd64.tar.gz";
// Two 64-character digests shaped like SHA-256 hex, different so that a found case shows which
// line was used.
const std::string kSum(64, 'a');
const std::string kOther(64, 'b');

TEST(LookupChecksumTest, FollowsTheSha256sumLineRules) {
  struct Case {
    std::string description;
    std::string list;
    std::optional<std::string> want;
  };
  // Digests come back as written and are not checked as hex; the gzip magic bytes stand for a
  // binary file fetched in place of the list, where no line has two fields.
  const Case cases[] = {
      {"two blanks", kSum + "  " + kName + "\n", kSum},
      {"binary-mode marker", kSum + " *" + kName + "\n", kSum},
      {"among others", kOther + "  vorn_darwin_arm64.tar.gz\n" + kSum + "  " + kName + "\n", kSum},
      {"no final line feed", kSum + "  " + kName, kSum},
      {"CRLF and blank lines", "\r\n\r\n" + kSum + "  " + kName + "\r\n\r\n", kSum},
      {"white space around", " \t" + kSum + "\t" + kName + " \n", kSum},
      {"first line wins", kOther + "  " + kName + "\n" + kSum + "  " + kName + "\n", kOther},
      {"the last field is the name", kSum + " extra " + kName + "\n", kSum},
      {"returned unaltered", "NOT-HEX  " + kName + "\n", "NOT-HEX"},
      {"upper case kept", "ABCDEF  " + kName + "\n", "ABCDEF"},
      {"a path does not match", kSum + "  ./" + kName + "\n", std::nullopt},
      {"only one star is dropped", kSum + " **" + kName + "\n", std::nullopt},
      {"a name alone is skipped", kName + "\n", std::nullopt},
      {"prefix of the name", kSum + "  vorn_linux_amd64.tar\n", std::nullopt},
      {"case matters", kSum + "  VORN_LINUX_AMD64.TAR.GZ\n", std::nullopt},
      {"empty list", "", std::nullopt},
      {"not text", std::string("\x1f\x8b\x08\0\xff\xfe", 6), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.want) {
      EXPECT_EQ(LookupChecksum(c.list, kName), *c.want);
    } else {
      try {
        LookupChecksum(c.list, kName);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "no checksum entry for vorn_linux_amd64.tar.gz");
      }
    }
  }
}

TEST(Sha256HexTest, IsLowerCaseHex) {
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vorn::upgrade
