#include "internal/client/trust_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vorn::client {
namespace {

constexpr char kHashedDir[] = "/etc/ssl/certs";
constexpr std::array<const char*, 5> kBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
    "/etc/ssl/cert.pem",                                  // Alpine, macOS
};

bool Given(const char* value) { return value != nullptr && *value != '\0'; }

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// OpenSSL finds a certificate in a hashed folder by the name <8 hex digits of its subject hash>.<n>.
bool IsHashName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
}

// Some systems have the folder with only the bundle in it; a lookup there would find nothing.
bool HoldsHashLinks(const std::string& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (IsHashName(it->path().filename().native())) return true;
  }
  return false;
}

std::string HashedSystemDir(const std::string& root) {
  const std::string dir = root + kHashedDir;
  return HoldsHashLinks(dir) ? dir : "";
}

}  // namespace

TrustStore FindTrustStore(const char* certFile, const char* certDir, const std::string& root) {
  if (Given(certFile) || Given(certDir)) {
    return {Given(certFile) ? certFile : "", Given(certDir) ? certDir : HashedSystemDir(root)};
  }
  if (std::string dir = HashedSystemDir(root); !dir.empty()) return {"", dir};
  for (const char* bundle : kBundles) {
    if (IsRegularFile(root + bundle)) return {root + bundle, ""};
  }
  return {};
}

TrustStore FindTrustStore() { return FindTrustStore(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR")); }

}  // namespace vorn::client
