#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/update/operations.h"
#include "internal/util/error.h"
#include "internal/util/line_sink.h"
#include "test/support/scoped_env.h"
#include "test/support/temp_dir.h"

namespace vorn::update {

using test::ScopedEnv;

// A temporary HOME, VORN_UPDATE_CHECK unset, the component's operations restored after each test, and what the
// code under test reports collected in reported_.
class UpdateCheckTest : public ::testing::Test {
 protected:
  ~UpdateCheckTest() override { Ops() = Operations{}; }

  // Collects what the code under test reports, line by line.
  util::LineSink Collect() {
    return [this](std::string_view line) { reported_ += line; };
  }

  test::TempDir home_;
  test::ScopedEnv homeEnv_{"HOME", home_.Path()};
  test::ScopedEnv checkEnv_{"VORN_UPDATE_CHECK", std::nullopt};
  std::string reported_;
};

}  // namespace vorn::update
