#pragma once

#include <string>

namespace vorn::client {

// Where TLS peers are verified: a CA bundle file, a hashed certificate folder, or both. Both empty: none found.
struct TrustStore {
  std::string file;
  std::string dir;

  bool Empty() const { return file.empty() && dir.empty(); }
};

// A static executable cannot rely on the folders compiled into its TLS library, and distributions keep their CA
// certificates in different places, so the store is found at run time:
//   - SSL_CERT_FILE and SSL_CERT_DIR (`cert_file`, `cert_dir`; null or empty when unset) come first. A file given
//     without a folder keeps the system's hashed folder beside it, as OpenSSL's own defaults would;
//   - otherwise the first that exists of: the hashed folder /etc/ssl/certs when it really holds hash links
//     (looked up per certificate, so no bundle is parsed), then the bundle files of Debian, Fedora, openSUSE,
//     RHEL and Alpine/macOS.
// `root` is put before every system path (tests use a fake root; normally it is empty).
TrustStore FindTrustStore(const char* certFile, const char* certDir, const std::string& root = "");

// The same for this process's SSL_CERT_FILE and SSL_CERT_DIR.
TrustStore FindTrustStore();

// Why an HTTPS request cannot be made when FindTrustStore found nothing.
inline constexpr char kNoTrustStore[] =
    "no CA certificates found on this system; set SSL_CERT_FILE to a CA bundle file or SSL_CERT_DIR to a hashed "
    "certificate folder";

}  // namespace vorn::client
