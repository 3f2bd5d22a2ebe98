/*
 * Tests extraction against archives built by the system's tar and gzip: each header layout that
 * can carry the name, pax size records, joined gzip members, non-regular entries named vorn,
 * broken data and inflated size claims. Hostile cases are made by patching header bytes with
 * HeaderOffset and SetSize and recompressing with Gzip. Each case checks the returned content or
 * the exact error text.
 */
#include "internal/upgrade/archive.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/upgrade/gzip_reader.h"
#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/paths.h"
#include "test/support/temp_dir.h"

namespace vorn::upgrade {
namespace {

constexpr std::size_t kBlock = 512;

// Archives are made by the system's tar and gzip in a scratch directory; some are then edited by hand to play a
// hostile bucket.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() {
    // Since 7 is odd, i * 7 % 256 runs through all 256 byte values, NUL included (i = 37 gives 3),
    // so a text-style cut of the content would show in the comparison.
    for (int i = 0; i < 3000; ++i) executable_ += static_cast<char>(i * 7 % 256);
  }

  void Shell(const std::string& command) {
    // A nonzero exit records a fatal failure that names the command.
    ASSERT_EQ(std::system(("cd '" + dir_.Path() + "' && " + command).c_str()), 0) << command;
  }
  void WriteScratch(const std::string& name, const std::string& content) {
    util::MkdirAll(util::DirName(dir_.Join(name)), 0755);
    util::WriteFile(dir_.Join(name), content, 0755);
  }
  std::string ReadScratch(const std::string& name) { return util::ReadFile(dir_.Join(name)); }
  std::string Gzip(const std::string& data) {
    util::WriteFile(dir_.Join("data.bin"), data, 0600);
    // With -n, gzip leaves out the file name and time stamp, so the header is a fixed 10 bytes and
    // the output depends on the data alone.
    Shell("gzip -nc data.bin > data.bin.gz");
    return ReadScratch("data.bin.gz");
  }

  // The error text of extracting `archive`, or "" when it succeeds.
  static std::string ExtractError(const std::string& archive) {
    try {
      ExtractVornBinary(archive);
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  }

  test::TempDir dir_;
  std::string executable_;
};

// Offset of the first header block whose name field is `name`.
std::size_t HeaderOffset(const std::string& tar, const std::string& name) {
  for (std::size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
    // The comparison includes the name's terminating NUL, so "vorn" matches a name field that ends
    // there and not "vorn.txt".
    if (tar.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) return at;
  }
  ADD_FAILURE() << "no header named " << name;
  return 0;
}

// Rewrites the size field of the header at `at` (octal, or GNU base-256 when it does not fit) and its checksum.
void SetSize(std::string& tar, std::size_t at, std::uint64_t size) {
  char* field = tar.data() + at + 124;
  // Eleven octal digits hold values below 8^11 = 2^33; larger sizes take the base-256 form, a 0x80
  // flag byte with the value big-endian in the last eight bytes, so 1ULL << 63 puts 0x80 in
  // field[4].
  if (size < (1ULL << 33)) {
    std::snprintf(field, 12, "%011llo", static_cast<unsigned long long>(size));
  } else {
    std::fill(field, field + 12, '\0');
    field[0] = static_cast<char>(0x80);
    for (int i = 11; i >= 4; --i, size >>= 8) field[i] = static_cast<char>(size & 0xff);
  }
  // The checksum is summed with its own field counted as eight spaces, then written as six octal
  // digits and a NUL, leaving the field's last byte a space.
  std::fill(tar.begin() + static_cast<long>(at) + 148, tar.begin() + static_cast<long>(at) + 156, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(tar[at + i]);
  std::snprintf(tar.data() + at + 148, 8, "%06o", sum);
}

TEST_F(ArchiveTest, FindsTheExecutableWhereverItLies) {
  // A 120-character directory makes a path too long for the 100-byte ustar name field but fit for
  // the prefix field; three joined run past 360 characters, which only a pax path record can hold.
  const std::string longDir(120, 'd');
  const std::string veryLongDir = longDir + "/" + longDir + "/" + longDir;
  WriteScratch("README", std::string(100000, 'r'));
  WriteScratch("vorn.txt", "not it");
  WriteScratch("notvorn", "not it");
  WriteScratch("dist/vorn", executable_);
  WriteScratch(longDir + "/vorn", executable_);
  WriteScratch(veryLongDir + "/vorn", executable_);
  struct Case {
    std::string description;
    std::string command;
  };
  const Case cases[] = {
      {"plain", "cd dist && tar czf ../a.tgz vorn"},
      {"after other entries", "tar czf a.tgz README vorn.txt notvorn dist"},
      {"dot slash", "tar czf a.tgz ./dist/vorn"},
      {"ustar prefix field", "tar --format=ustar -czf a.tgz " + longDir + "/vorn"},
      {"GNU long name", "tar --format=gnu -czf a.tgz " + longDir + " && zcat a.tgz | grep -q LongLink"},
      {"pax path", "tar --format=pax -czf a.tgz README " + veryLongDir + " && zcat a.tgz | grep -q ' path='"},
      {"v7", "tar --format=v7 -czf a.tgz README dist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Shell(c.command);
    EXPECT_EQ(ExtractVornBinary(ReadScratch("a.tgz")), executable_);
  }
}

TEST_F(ArchiveTest, ReadsSizeFromPaxRecords) {
  WriteScratch("vorn", executable_);
  Shell("tar --format=pax --pax-option=size:=" + std::to_string(executable_.size()) + " -cf a.tar vorn");
  std::string tar = ReadScratch("a.tar");
  // Zeroing the ustar size leaves the pax record as the only source of the 3000-byte length.
  SetSize(tar, HeaderOffset(tar, "vorn"), 0);  // only the pax record tells the size now
  EXPECT_EQ(ExtractVornBinary(Gzip(tar)), executable_);
}

TEST_F(ArchiveTest, ReadsConcatenatedGzipMembers) {
  WriteScratch("vorn", executable_);
  Shell("tar cf a.tar vorn");
  std::string tar = ReadScratch("a.tar");
  // The content starts after the 512-byte header, so a split at 700 starts the second gzip member
  // in the middle of the file.
  EXPECT_EQ(ExtractVornBinary(Gzip(tar.substr(0, 700)) + Gzip(tar.substr(700))), executable_);
}

TEST_F(ArchiveTest, OnlyARegularFileIsTaken) {
  WriteScratch("README", "read me");
  // ln makes hard/vorn a second name of README, so tar stores it as a link entry pointing back to
  // README rather than as a regular file.
  Shell("mkdir -p vorn bin hard && cp README vorn/ && ln -s ../README bin/vorn && ln README hard/vorn");
  const std::string none = "archive has no 'vorn' entry";
  struct Case {
    std::string description;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"no such entry", "tar czf a.tgz README", none},       {"directory named vorn", "tar czf a.tgz vorn", none},
      {"symbolic link", "tar czf a.tgz bin", none},          {"hard link", "tar czf a.tgz README hard", none},
      {"empty archive", "tar czf a.tgz -T /dev/null", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Shell(c.command);
    EXPECT_EQ(ExtractError(ReadScratch("a.tgz")), c.error);
  }

  // A directory named vorn does not hide a regular file of that name further on.
  WriteScratch("dist/vorn", executable_);
  Shell("tar czf a.tgz vorn bin dist");
  EXPECT_EQ(ExtractVornBinary(ReadScratch("a.tgz")), executable_);
}

TEST_F(ArchiveTest, RefusesBrokenData) {
  WriteScratch("vorn", executable_);
  Shell("tar cf a.tar vorn && gzip -nc a.tar > a.tgz");
  const std::string tar = ReadScratch("a.tar");
  const std::string tgz = ReadScratch("a.tgz");
  std::string badChecksum = tar;
  // Changing the first name byte without recomputing the checksum leaves a header that fails only
  // its checksum.
  badChecksum[0] = 'w';
  struct Case {
    std::string description;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"not gzip", tar, "gzip: invalid header"},
      {"empty", "", "gzip: invalid header"},
      {"gzip cut short", tgz.substr(0, tgz.size() / 2), "gzip: unexpected end of data"},
      {"gzip not tar", Gzip("just some text\n"), "tar: unexpected end of archive"},
      {"gzip of a block that is not a header", Gzip(std::string(kBlock, 'x')), "tar: invalid header"},
      {"header checksum wrong", Gzip(badChecksum), "tar: invalid header"},
      {"content cut short", Gzip(tar.substr(0, kBlock + 1000)), "tar: unexpected end of archive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractError(c.archive), c.error) << c.description;
  }
  // Damaged compressed data fails in the decompressor or in the tar reader, depending on what it inflates to.
  std::string damaged = tgz;
  // Byte 20 lies past the fixed 10-byte header written with -n, inside the compressed data.
  damaged[20] = static_cast<char>(damaged[20] ^ 0x55);
  EXPECT_NE(ExtractError(damaged), "");
}

TEST_F(ArchiveTest, SizeClaimsCostNoMemory) {
  WriteScratch("README", "read me");
  WriteScratch("vorn", executable_);
  Shell("tar --format=gnu -cf gnu.tar README vorn && tar --format=ustar -cf ustar.tar vorn");
  const std::string gnu = ReadScratch("gnu.tar");
  const std::string tooBig = "archive entry 'vorn' exceeds 209715200 bytes";
  struct Case {
    std::string description;
    std::string entry;
    std::uint64_t size;
    std::string error;
  };
  // A 64 GiB claim on README is expected to end as a truncated archive; claims on the executable
  // stop at the size check, one byte over as well as 64 GiB.
  const Case cases[] = {
      {"earlier entry claims 64 GiB", "README", 1ULL << 36, "tar: unexpected end of archive"},
      {"executable one byte over the limit", "vorn", 209715201, tooBig},
      {"executable claims 64 GiB", "vorn", 1ULL << 36, tooBig},
      {"size beyond 64 bits of sign", "vorn", 1ULL << 63, "tar: invalid header"},
  };
  for (const Case& c : cases) {
    std::string tar = gnu;
    SetSize(tar, HeaderOffset(tar, c.entry), c.size);
    EXPECT_EQ(ExtractError(Gzip(tar)), c.error) << c.description;
  }

  // A pax header whose size record claims 64 GiB for the executable that follows it.
  const std::string ustar = ReadScratch("ustar.tar");
  // The length prefix counts the whole record: 3 for "20 ", 5 for "size=", 11 digits of 2^36 and
  // the line feed make 20.
  const std::string record = "20 size=68719476736\n";
  std::string paxHeader = ustar.substr(0, kBlock);
  // Typeflag 'x' at offset 156 turns the copied ustar header into a pax extended header of 20
  // bytes; the record is padded to a full block and the whole ustar archive follows.
  paxHeader[156] = 'x';
  SetSize(paxHeader, 0, record.size());
  const std::string claimed = paxHeader + record + std::string(kBlock - record.size(), '\0') + ustar;
  EXPECT_EQ(ExtractError(Gzip(claimed)), tooBig);

  std::string hugePax = claimed;
  SetSize(hugePax, 0, 1ULL << 40);
  EXPECT_EQ(ExtractError(Gzip(hugePax)), "tar: extended header too large");
}

TEST(GzipReaderTest, StopsAtTheOutputCap) {
  // Two MiB of zeros compress to far less, yet inflate past the 1 MiB cap, so reading in 64 KiB
  // pieces must end in the cap error rather than at the end of the data.
  std::string zeros(2 << 20, '\0');
  test::TempDir dir;
  util::WriteFile(dir.Join("zeros"), zeros, 0600);
  ASSERT_EQ(std::system(("gzip -n '" + dir.Join("zeros") + "'").c_str()), 0);
  const std::string compressed = util::ReadFile(dir.Join("zeros.gz"));
  GzipReader reader(compressed, 1 << 20);
  std::string buffer(64 << 10, '\0');
  try {
    while (reader.Read(buffer.data(), buffer.size()) > 0) {
    }
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "archive unpacks to more than 1048576 bytes");
  }
}

}  // namespace
}  // namespace vorn::upgrade
