/*
 * Reads a tar stream header by header from a ByteSource, folding GNU long-name ('L') and pax ('x')
 * metadata entries into the ordinary entry that follows them. Next() first discards whatever
 * content and padding of the previous entry is still unread, then reads a 512-byte header, checks
 * its checksum, parses type, size and name, and calls StartContent so that remaining_ and padding_
 * describe the new entry. Read() hands out content only while remaining_ is positive. Skip and
 * ReadMetadataEntry go through ReadFull, which loops over short reads from the source. End of
 * input before a header, or a zero-filled header block, ends the archive.
 */
#include "internal/upgrade/tar_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "internal/util/error.h"

namespace vorn::upgrade {
namespace {

// Headers take one block each, and each entry's content is padded with zeros up to a multiple of
// this size.
constexpr std::size_t kBlock = 512;
// Long names and pax records are held in memory; real ones are tiny.
constexpr std::int64_t kMaxMetadataSize = 1 << 20;

using Block = std::array<char, kBlock>;

// Where the fields we read sit in a header block: offset and length.
struct Field {
  std::size_t offset, length;
};
// Offsets follow the ustar header layout. The prefix is joined to the name only when the magic
// field matches exactly.
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
// Compared as all 8 bytes, magic "ustar\0" plus version "00", so any other magic leaves the prefix
// field unused.
constexpr Field kMagicAndVersion{257, 8};
constexpr Field kPrefix{345, 155};

Error InvalidHeader() { return Error("tar: invalid header"); }
Error Truncated() { return Error("tar: unexpected end of archive"); }

// A view into the block, valid only while the block lives.
std::string_view FieldText(const Block& block, Field f) { return std::string_view(block.data() + f.offset, f.length); }

// Text up to the first NUL.
std::string TextUpToNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// A numeric header field: octal text padded with blanks or NULs, or GNU base-256 when the top bit is set.
std::int64_t ParseNumber(std::string_view text) {
  // Base-256: the top bit of the first byte marks the encoding and the next bit the sign. The rest
  // of that byte and every later byte are big-endian digits.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  auto first = static_cast<unsigned char>(text[0]);
  if (first & 0x80) {
    if (first & 0x40) throw InvalidHeader();  // negative
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      if (i == 0) byte &= 0x7f;
      // Checked before shifting, because a value above kMax >> 8 would overflow once it is shifted
      // left by 8 bits.
      if (value > (kMax >> 8)) throw InvalidHeader();
      value = (value << 8) | byte;
    }
    return value;
  }
  // Octal: leading and trailing blanks and NULs are trimmed, and a field made only of them reads
  // as 0. For example, "  0000644\0" becomes "0000644" and then 420.
  auto begin = text.find_first_not_of(std::string_view(" \0", 2));
  if (begin == std::string_view::npos) return 0;
  text = text.substr(begin, text.find_last_not_of(std::string_view(" \0", 2)) + 1 - begin);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  // The whole trimmed text must be octal digits, so "12 34" stops early and fails the end check.
  // from_chars accepts a leading '-' for a signed type, hence the value < 0 test.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) throw InvalidHeader();
  return value;
}

// The header checksum counts the checksum field as blanks; old tools summed signed bytes.
bool ChecksumMatches(const Block& block) {
  std::int64_t stored = ParseNumber(FieldText(block, kChecksum));
  std::int64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The 8 checksum bytes count as blanks, 8 × 32 = 256 in all, whatever digits they hold.
    bool inField = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
    signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
  }
  // Either sum is accepted. The two differ only when some byte is 0x80 or above.
  return stored == unsignedSum || stored == signedSum;
}

// Values from pax records read before an entry; an unset member leaves the header's value in
// place.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::int64_t> size;
};

// Records "LEN KEY=VALUE\n", LEN counting the whole record.
void ParsePax(std::string_view data, PaxOverrides& out) {
  const Error invalid("tar: invalid pax header");
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    std::size_t length = 0;
    // LEN is the text before the first space. std::min keeps the range inside data when there is
    // no space.
    auto [end, ec] = std::from_chars(data.data(), data.data() + std::min(space, data.size()), length);
    // LEN must end exactly at the space, reach past it, fit in what is left, and end on a newline.
    // For "9 path=a\n", LEN 9 and space 1 give record substr(2, 6) = "path=a".
    if (space == std::string_view::npos || ec != std::errc() || end != data.data() + space || length <= space + 1 ||
        length > data.size() || data[length - 1] != '\n') {
      throw invalid;
    }
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    std::size_t equals = record.find('=');
    // An empty key or a missing '=' is rejected. Keys other than path and size are read and then
    // ignored.
    if (equals == 0 || equals == std::string_view::npos) throw invalid;
    std::string_view key = record.substr(0, equals);
    std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "size") {
      std::int64_t size = 0;
      auto [sizeEnd, sizeEc] = std::from_chars(value.data(), value.data() + value.size(), size);
      // The '-' test is needed because from_chars takes a sign for int64. Values too large for
      // int64 fail through sizeEc.
      if (value.empty() || value[0] == '-' || sizeEc != std::errc() || sizeEnd != value.data() + value.size()) {
        throw invalid;
      }
      out.size = size;
    }
  }
}

// Entry kinds that never carry content, whatever their size field says.
bool IsHeaderOnly(char type) { return std::string_view("123456").find(type) != std::string_view::npos; }

}  // namespace

std::optional<TarEntry> TarReader::Next() {
  // Metadata gathered across loop passes applies only to the ordinary entry this call returns.
  std::optional<std::string> longName;
  PaxOverrides pax;
  for (;;) {
    // Skipping here makes Next work whether or not the caller read the previous content. After a
    // metadata entry only its padding is left to skip.
    Skip(remaining_);
    Skip(padding_);
    // Skip takes its count by value and leaves the members unchanged, so they are zeroed here.
    // Otherwise a throw below would leave Read and the next Next working from stale counts.
    StartContent(0);

    Block block;
    std::size_t got = ReadFull(block.data(), kBlock);
    // Input that ends exactly at a block boundary, with no zero blocks, is a normal end.
    if (got == 0) return std::nullopt;
    if (got < kBlock) throw Truncated();
    // The first zero block ends the archive; a second zero block after it is never read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) return std::nullopt;
    if (!ChecksumMatches(block)) throw InvalidHeader();

    TarEntry entry;
    entry.type = block[kTypeFlag];
    // The size field is parsed only for kinds that carry content, so a link with junk in its size
    // field still parses.
    entry.size = IsHeaderOnly(entry.type) ? 0 : ParseNumber(FieldText(block, kSize));
    entry.name = TextUpToNul(FieldText(block, kName));
    const bool ustar = FieldText(block, kMagicAndVersion) == std::string_view(
                                                                 "ustar\0"
                                                                 "00",
                                                                 8);
    // For example, prefix "a/b" and name "c" give "a/b/c".
    if (std::string prefix = TextUpToNul(FieldText(block, kPrefix)); ustar && !prefix.empty()) {
      entry.name = prefix + "/" + entry.name;
    }
    // Set before the switch because ReadMetadataEntry reads exactly remaining_ bytes.
    StartContent(entry.size);

    switch (entry.type) {
      // Each continue returns to the top of the loop, which skips the metadata entry's padding
      // before the next header.
      case 'L': longName = TextUpToNul(ReadMetadataEntry()); continue;
      case 'x': ParsePax(ReadMetadataEntry(), pax); continue;
      // Its content is left unread and is skipped at the top of the loop.
      case 'K':  // GNU long link name: link targets play no part here
        continue;
      default: break;
    }
    // Metadata types were handled above, so they are never rewritten here. A name ending in '/'
    // becomes a directory; any other name becomes a regular file.
    if (entry.type == '\0') entry.type = entry.name.ends_with('/') ? '5' : '0';  // pre-POSIX archives
    if (pax.path) entry.name = *pax.path;
    // When both are present, a GNU long name overrides a pax path.
    if (longName) entry.name = *longName;
    if (pax.size && !IsHeaderOnly(entry.type)) {
      entry.size = *pax.size;
      // Run again so that remaining_ and padding_ follow the pax size rather than the header's.
      StartContent(entry.size);
    }
    return entry;
  }
}

std::size_t TarReader::Read(char* buffer, std::size_t size) {
  // Clamped to remaining_, so Read never crosses into the padding or the next header. Sizes are
  // rejected when negative, so remaining_ is never below 0.
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(remaining_), size));
  if (want == 0) return 0;
  std::size_t got = ReadFull(buffer, want);
  // A source that ends inside content throws rather than returning a short count, so callers can
  // loop until Read returns 0.
  if (got < want) throw Truncated();
  remaining_ -= static_cast<std::int64_t>(got);
  return got;
}

void TarReader::StartContent(std::int64_t size) {
  constexpr auto kBlockSize = static_cast<std::int64_t>(kBlock);
  remaining_ = size;
  // For example, a size of 1000 leaves 488 bytes in its last block and 24 of padding. A size of
  // 1024 needs (512 - 0) % 512 = 0.
  padding_ = (kBlockSize - size % kBlockSize) % kBlockSize;
}

std::size_t TarReader::ReadFull(char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    // The source may return fewer bytes than asked. A 0 means end of input, and the short total is
    // left for the caller to judge.
    std::size_t got = in_.Read(buffer + total, size - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

void TarReader::Skip(std::int64_t count) {
  // A 64 KiB buffer is reused for the discarded bytes, so an entry claiming gigabytes costs time,
  // not memory.
  std::array<char, std::size_t{64} * 1024> scratch;
  while (count > 0) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(count, scratch.size()));
    if (ReadFull(scratch.data(), want) < want) throw Truncated();
    count -= static_cast<std::int64_t>(want);
  }
}

std::string TarReader::ReadMetadataEntry() {
  // Checked before allocating, so an 'L' or 'x' header that claims a huge size fails without the
  // allocation.
  if (remaining_ > kMaxMetadataSize) throw Error("tar: extended header too large");
  std::string data(static_cast<std::size_t>(remaining_), '\0');
  if (ReadFull(data.data(), data.size()) < data.size()) throw Truncated();
  // Only the padding remains; Next skips it on its next pass.
  remaining_ = 0;
  return data;
}

}  // namespace vorn::upgrade
