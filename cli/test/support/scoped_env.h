#pragma once

#include <optional>
#include <string>

namespace vorn::test {

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime and then puts back whatever
// was there before, unset included.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vorn::test
