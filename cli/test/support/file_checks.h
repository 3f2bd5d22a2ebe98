#pragma once

#include <string>

namespace vorn::test {

// Reads a whole file; "" when it does not exist.
std::string ReadText(const std::string& path);

// Permission bits of a file (following links), or -1 when it does not exist.
int FileMode(const std::string& path);

}  // namespace vorn::test
