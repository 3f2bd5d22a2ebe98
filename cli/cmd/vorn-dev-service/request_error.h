#pragma once

#include <string>

#include "internal/util/error.h"

namespace vorn::devservice {

// A failure that ends a request: the service answers with Status() and the text as a plain-text body.
class RequestError : public ErrorKind<RequestError> {
 public:
  RequestError(int status, std::string text) : ErrorKind(std::move(text)), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace vorn::devservice
