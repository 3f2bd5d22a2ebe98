#include "internal/util/error.h"

#include <cctype>
#include <cstring>

namespace vorn {

std::string ErrnoText(int errnum) {
  // strerrordesc_np, unlike strerror, shares no buffer between threads (the update check runs beside the command).
  const char* description = ::strerrordesc_np(errnum);
  std::string text = description != nullptr ? description : "unknown error " + std::to_string(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

std::string SystemErrorText(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  return text.append(": ").append(ErrnoText(errnum));
}

}  // namespace

SystemError::SystemError(std::string_view op, std::string_view path, int errnum)
    : ErrorKind(SystemErrorText(op, path, errnum)), errno_(errnum) {}

}  // namespace vorn
