#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::devservice {

// Bytes from the system's cryptographic random source (codes and tokens must not be guessable).
std::vector<unsigned char> RandomBytes(std::size_t count);

// `count` random bytes as lower-case hexadecimal.
std::string RandomHex(std::size_t count);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace vorn::devservice
