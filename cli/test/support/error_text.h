#pragma once

#include <string>

#include "internal/util/error.h"

namespace vorn::test {

// The text of the vorn::Error that `operation` throws, or "no error" when it returns normally, so that a test can
// compare the exact user-facing text in one expectation.
template <class Operation>
std::string ErrorText(Operation&& operation) {
  try {
    operation();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace vorn::test
