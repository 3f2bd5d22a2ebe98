/*
 * Parses sha256sum-style lists line by line and formats SHA-256 digests from OpenSSL's one-shot
 * EVP_Digest, the two sides of checking a downloaded archive.
 */
#include "internal/upgrade/checksum.h"

#include <openssl/evp.h>

#include <vector>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::upgrade {

std::string LookupChecksum(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // A last line without a line feed is taken whole and empties the list, which ends the loop.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    std::vector<std::string_view> fields = util::SplitFields(util::TrimSpace(line));
    if (fields.size() < 2) continue;
    // The digest is the first field and the name the last, with middle fields ignored; one leading
    // '*' marks binary mode, so "aaa *x" yields the name "x".
    std::string_view file = fields.back();
    if (file.starts_with('*')) file.remove_prefix(1);
    if (file == name) return std::string(fields.front());
  }
  throw Error("no checksum entry for " + std::string(name));
}

std::string SHA256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Error("sha256: digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace vorn::upgrade
