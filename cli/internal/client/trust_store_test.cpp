#include "internal/client/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test/support/temp_dir.h"

namespace vorn::client {
namespace {

namespace fs = std::filesystem;

constexpr char kDebianBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kFedoraBundle[] = "/etc/pki/tls/certs/ca-bundle.crt";
constexpr char kAlpineBundle[] = "/etc/ssl/cert.pem";

// A fake system root holding the given files (paths from "/"); a name ending in "/" is made a folder.
struct FakeRoot {
  explicit FakeRoot(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      const fs::path full = dir.Path() + path;
      if (path.ends_with('/')) {
        fs::create_directories(full);
      } else {
        fs::create_directories(full.parent_path());
        std::ofstream(full) << "-----BEGIN CERTIFICATE-----\n";
      }
    }
  }
  std::string operator+(const std::string& path) const { return dir.Path() + path; }

  test::TempDir dir;
};

TEST(FindTrustStoreTest, TakesTheFirstStoreThatExists) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string wantFile;  // relative to the fake root; "" for none
    std::string wantDir;
  };
  const std::vector<Case> cases = {
      {"Debian: the hashed folder, so no bundle is parsed",
       {"/etc/ssl/certs/3513523f.0", kDebianBundle, kAlpineBundle},
       "",
       "/etc/ssl/certs"},
      {"hashed names with higher counters count too", {"/etc/ssl/certs/a94d09e5.1"}, "", "/etc/ssl/certs"},
      {"a certs folder without hash links falls through to its bundle",
       {"/etc/ssl/certs/README", "/etc/ssl/certs/3513523f.pem", kDebianBundle},
       kDebianBundle,
       ""},
      {"Fedora", {kFedoraBundle, kAlpineBundle}, kFedoraBundle, ""},
      {"openSUSE", {"/etc/ssl/ca-bundle.pem", kAlpineBundle}, "/etc/ssl/ca-bundle.pem", ""},
      {"RHEL",
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"Alpine and macOS", {"/etc/ssl/certs/", kAlpineBundle}, kAlpineBundle, ""},
      {"a folder where a bundle belongs is no bundle",
       {"/etc/pki/tls/certs/ca-bundle.crt/", kAlpineBundle},
       kAlpineBundle,
       ""},
      {"nothing at all", {"/etc/ssl/certs/", "/etc/pki/"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeRoot root(c.files);
    const TrustStore store = FindTrustStore(nullptr, nullptr, root.dir.Path());
    EXPECT_EQ(store.file, c.wantFile.empty() ? "" : root + c.wantFile);
    EXPECT_EQ(store.dir, c.wantDir.empty() ? "" : root + c.wantDir);
    EXPECT_EQ(store.Empty(), c.wantFile.empty() && c.wantDir.empty());
  }
}

TEST(FindTrustStoreTest, TheEnvironmentComesFirst) {
  const FakeRoot hashed({"/etc/ssl/certs/3513523f.0", kDebianBundle});
  const FakeRoot bundleOnly({kFedoraBundle});

  // A file given alone keeps the system's hashed folder beside it.
  TrustStore store = FindTrustStore("/my/ca.pem", nullptr, hashed.dir.Path());
  EXPECT_EQ(store.file, "/my/ca.pem");
  EXPECT_EQ(store.dir, hashed + "/etc/ssl/certs");
  store = FindTrustStore("/my/ca.pem", "", bundleOnly.dir.Path());
  EXPECT_EQ(store.file, "/my/ca.pem");
  EXPECT_EQ(store.dir, "");

  store = FindTrustStore(nullptr, "/my/certs", hashed.dir.Path());
  EXPECT_EQ(store.file, "");
  EXPECT_EQ(store.dir, "/my/certs");
  store = FindTrustStore("/my/ca.pem", "/my/certs", hashed.dir.Path());
  EXPECT_EQ(store.file, "/my/ca.pem");
  EXPECT_EQ(store.dir, "/my/certs");

  // Empty values count as unset.
  store = FindTrustStore("", "", bundleOnly.dir.Path());
  EXPECT_EQ(store.file, bundleOnly + kFedoraBundle);
}

}  // namespace
}  // namespace vorn::client
