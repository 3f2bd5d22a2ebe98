/*
 * Table tests for the Host and Origin checks. They cover loopback names, 127/8 addresses and
 * bracketed IPv6 with ports, plus look-alike names and malformed ports that must be refused.
 */
#include "cmd/vorn-dev-service/request_guards.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::devservice {
namespace {

TEST(IsLoopbackHost, AcceptsLoopbackNamesAndAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"127.255.1.2:1", true},
      {"localhost", true},
      {"LocalHost:80", true},
      {"app.localhost:3000", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"", false},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"evillocalhost", false},
      {".localhost", false},
      {"128.0.0.1", false},
      {"10.0.0.1:80", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:80:80", false},
      {"127.1", false},
      {"[::2]:80", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::ffff:127.0.0.1]", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

TEST(IsSameOrigin, ComparesSchemeHostAndPort) {
  EXPECT_TRUE(IsSameOrigin("http://127.0.0.1:8080", "http", "127.0.0.1:8080"));
  // Case folding covers the whole string, scheme included.
  EXPECT_TRUE(IsSameOrigin("HTTP://LocalHost:8080", "http", "localhost:8080"));
  EXPECT_FALSE(IsSameOrigin("", "http", "127.0.0.1:8080"));
  EXPECT_FALSE(IsSameOrigin("null", "http", "127.0.0.1:8080"));
  EXPECT_FALSE(IsSameOrigin("http://evil.example", "http", "127.0.0.1:8080"));
  EXPECT_FALSE(IsSameOrigin("http://127.0.0.1:9090", "http", "127.0.0.1:8080"));
  EXPECT_FALSE(IsSameOrigin("https://127.0.0.1:8080", "http", "127.0.0.1:8080"));
  EXPECT_FALSE(IsSameOrigin("http://", "http", ""));
}

}  // namespace
}  // namespace vorn::devservice
