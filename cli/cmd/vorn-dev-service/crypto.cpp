/*
 * Provides random bytes and SHA-256 digests from OpenSSL, and renders both as lower-case
 * hexadecimal through one shared helper.
 */
#include "cmd/vorn-dev-service/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "internal/util/error.h"

namespace vorn::devservice {

namespace {

// Writes two characters per byte, high nibble first, so byte 0xa5 becomes "a5".
std::string ToHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes takes an int length, so counts above INT_MAX are refused before the cast. A
  // generator failure throws instead of returning the zero-filled vector.
  if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw Error("no random bytes available");
  }
  return bytes;
}

std::string RandomHex(std::size_t count) {
  const std::vector<unsigned char> bytes = RandomBytes(count);
  return ToHex(bytes.data(), bytes.size());
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest stores the digest length in size (32 bytes for SHA-256), which is why the hex
  // result is 64 digits long.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw Error("sha256 failed");
  }
  return ToHex(digest, size);
}

}  // namespace vorn::devservice
