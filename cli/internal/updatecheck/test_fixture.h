#pragma once

#include <gtest/gtest.h>

#include "internal/updatecheck/operations.h"
#include "internal/util/error.h"
#include "test/support/scoped_env.h"
#include "test/support/temp_dir.h"

namespace vorn::updatecheck {

using test::ScopedEnv;

// A temporary HOME, VORN_UPDATE_CHECK unset, and the component's operations restored after each test.
class UpdateCheckTest : public ::testing::Test {
 protected:
  ~UpdateCheckTest() override { Ops() = Operations{}; }

  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.Path()};
  test::ScopedEnv check_env_{"VORN_UPDATE_CHECK", std::nullopt};
};

}  // namespace vorn::updatecheck
