#include "internal/util/error.h"

#include <cctype>
#include <cstring>

namespace vorn {

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

SystemError::SystemError(std::string_view op, std::string_view path, int errnum)
    : ErrorKind(std::string(op) + (path.empty() ? "" : " " + std::string(path)) + ": " + ErrnoText(errnum)),
      errno_(errnum) {}

}  // namespace vorn
