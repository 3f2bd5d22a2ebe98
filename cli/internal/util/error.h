#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// The one error type of the program. what() is the exact text the user sees; a wrapping error keeps its cause so
// that callers can look through the chain for a kind (APIError, ErrNotLoggedIn, ...) by type, never by text.
class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error with its own full text that wraps `cause` (for formats like "swap binary: %w. re-run ...").
  Error(std::string text, const Error& cause) : text_(std::move(text)), cause_(cause.Clone()) {}

  // The common wrapping "prefix: cause".
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(std::string(prefix) + ": " + cause.what(), cause);
  }

  const char* what() const noexcept override { return text_.c_str(); }
  const Error* Cause() const { return cause_.get(); }

  // The first error of kind T in the chain starting at this one, or nullptr.
  template <class T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto* hit = dynamic_cast<const T*>(e)) return hit;
    }
    return nullptr;
  }

  virtual std::shared_ptr<const Error> Clone() const { return std::make_shared<Error>(*this); }
  virtual ~Error() = default;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// Base for error kinds: gives each subclass a Clone that keeps its dynamic type inside a wrapping chain.
template <class Derived, class Base = Error>
class ErrorKind : public Base {
 public:
  using Base::Base;
  std::shared_ptr<const Error> Clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

// A failed system call, with the errno kept so that callers can tell "does not exist" from other failures.
// Its text reads like "open /x/.env: no such file or directory".
class SystemError : public ErrorKind<SystemError> {
 public:
  SystemError(std::string_view op, std::string_view path, int errnum);
  int Errno() const { return errno_; }

 private:
  int errno_;
};

// Runs `step` and returns its result; any failure comes out wrapped as "`prefix`: cause".
template <class Step>
auto Wrapped(std::string_view prefix, Step&& step) {
  try {
    return step();
  } catch (const Error& e) {
    throw Error::Wrap(prefix, e);
  }
}

// The system's text for an errno value, starting in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

}  // namespace vorn
