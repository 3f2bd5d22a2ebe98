#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/util/error.h"

namespace vorn::test {

// The text of the vorn::Error that `operation` throws, or "" when it returns normally, so that a test can compare
// the exact user-facing text in one expectation.
template <class Operation>
std::string ErrorText(Operation&& operation) {
  try {
    operation();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Expects `operation` to fail with a vorn::Error whose text is one non-empty line, and exactly `want` unless that
// is empty. Returns the error for further checks (its kind), or null when there was none.
template <class Operation>
std::shared_ptr<const Error> ExpectOneLineError(Operation&& operation, const std::string& want = "") {
  try {
    operation();
  } catch (const Error& e) {
    const std::string text = e.what();
    if (!want.empty()) {
      EXPECT_EQ(text, want);
    }
    EXPECT_FALSE(text.empty());
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\n")));
    return e.Clone();
  }
  ADD_FAILURE() << "no error";
  return nullptr;
}

}  // namespace vorn::test
