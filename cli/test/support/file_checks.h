#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vorn::test {

// Reads a whole file; "" when it does not exist.
std::string ReadText(const std::string& path);

// Permission bits of a file (following links), or -1 when it does not exist.
int FileMode(const std::string& path);

// Waits until `path` exists; false when it still does not after `timeout`.
bool WaitForFile(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(20));

// Names of the entries of `dir` (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> EntryNames(const std::string& dir);

}  // namespace vorn::test
