#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "internal/updatecheck/operations.h"
#include "internal/util/error.h"
#include "test/support/temp_dir.h"

namespace vorn::updatecheck {

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary HOME, VORN_UPDATE_CHECK unset, and the component's operations restored after each test.
class UpdateCheckTest : public ::testing::Test {
 protected:
  ~UpdateCheckTest() override { Ops() = Operations{}; }

  test::TempDir home_;
  ScopedEnv home_env_{"HOME", home_.Path()};
  ScopedEnv check_env_{"VORN_UPDATE_CHECK", std::nullopt};
};

}  // namespace vorn::updatecheck
