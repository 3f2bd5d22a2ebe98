/*
 * Builds a map of hostile secrets. The values are the empty string, every piece, every ordered
 * pair of pieces, and 300 pseudo-random joins of one to five pieces, each under a numbered plain
 * name. Each piece then also serves as a name, bare, prefixed, suffixed and wrapped, with the
 * value "v". The raw bytes join the pieces only when utf8Only is false.
 */
#include "test/support/hostile_secrets.h"

#include <cstdio>
#include <random>
#include <vector>

namespace vorn::test {
namespace {

using namespace std::string_literals;

// Pieces that some env-file or shell reader treats specially, as text (valid UTF-8) or raw bytes.
const std::vector<std::string> kTextPieces = {
    "x",        "a b",  " ",  "\t",  "\v",      "\f",       "\r",       "\n",           "\r\n",
    "'",        "\"",   "\\", "\\'", "\\\"",    "\\n",      "$",        "$HOME",        "${HOME}",
    "$(id)",    "`id`", "#",  " #",  "=",       ":",        "EVIL=1",   "export ",      ";",
    "|",        "{}",   "-",  ".",   "\x1b[2J", "\xC2\xA0", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF",
    "\xC3\xA9", "\0"s,
};
// Kept apart from kTextPieces because none is valid UTF-8 on its own, so utf8Only leaves them out.
const std::vector<std::string> kBytePieces = {"\xA0", "\x85", "\xFF"};

std::string PlainName(size_t i) {
  char name[32];
  // Four-digit padding keeps std::map order equal to index order, e.g. index 7 gives V0007. At
  // most 1 + 41 + 41*41 + 300 = 2023 values exist, so four digits suffice.
  std::snprintf(name, sizeof name, "V%04zu", i);
  return name;
}

}  // namespace

std::map<std::string, std::string> HostileSecrets(bool utf8Only) {
  std::vector<std::string> pieces = kTextPieces;
  if (!utf8Only) pieces.insert(pieces.end(), kBytePieces.begin(), kBytePieces.end());

  std::vector<std::string> values = {""};
  for (const std::string& a : pieces) {
    values.push_back(a);
    for (const std::string& b : pieces) values.push_back(a + b);
  }
  // The std::mt19937 sequence for a given seed is fixed by the standard, so the table does not
  // depend on the platform.
  std::mt19937 random(20240607);  // a fixed seed: the same table on every run
  for (int i = 0; i < 300; ++i) {
    std::string value;
    // random() % 5 is 0 to 4, so each value joins one to five pieces, drawn with repetition
    // allowed.
    for (size_t n = 1 + random() % 5; n > 0; --n) value += pieces[random() % pieces.size()];
    values.push_back(value);
  }

  std::map<std::string, std::string> secrets;
  for (size_t i = 0; i < values.size(); ++i) secrets[PlainName(i)] = values[i];
  // Assigned with [], while emplace below leaves existing keys alone, so a name produced twice
  // keeps its first entry (always "v").
  secrets[""] = "v";
  for (const std::string& piece : pieces) {
    for (const std::string& name : {piece, "A" + piece, piece + "A", "A" + piece + "B"}) secrets.emplace(name, "v");
  }
  return secrets;
}

}  // namespace vorn::test
