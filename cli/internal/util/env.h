#pragma once

#include <cstdlib>
#include <string>

namespace vorn::util {

// The value of an environment variable, or "" when it is not set (most of our variables treat both alike).
inline std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace vorn::util
