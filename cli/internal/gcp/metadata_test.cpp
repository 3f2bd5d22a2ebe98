/*
 * Tests the identity-token fetch against a FakeServer that answers a registered method and path
 * with a Reply and records the last request. The cases cover the URL, headers and audience
 * encoding sent, the body returned unchanged, refused statuses, the 64 KiB limit, and transport
 * failures.
 */
#include "internal/gcp/metadata.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/client/http.h"
#include "internal/util/error.h"
#include "test/support/fake_server.h"
#include "test/support/scoped_env.h"

namespace vorn::gcp {
namespace {

using test::FakeServer;
using test::Reply;

const std::string kIdentityPath = "/computeMetadata/v1/instance/service-accounts/default/identity";

TEST(FetchIDToken, AsksTheHostFromTheEnvironmentForTheAudience) {
  FakeServer server;
  server.On("GET", kIdentityPath, Reply(200, "header.payload.sig"));
  // Only FetchIDToken reads GCE_METADATA_HOST. The other tests pass the server's base URL
  // directly.
  test::ScopedEnv host("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.Port()));

  EXPECT_EQ(FetchIDToken("https://api.vorn.example/"), "header.payload.sig");

  const test::RecordedRequest request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, kIdentityPath);
  EXPECT_EQ(request.query, "audience=https%3A%2F%2Fapi.vorn.example%2F&format=full");
  EXPECT_EQ(request.Header("Metadata-Flavor"), "Google");
  EXPECT_EQ(request.Header("Authorization"), std::nullopt);
  EXPECT_EQ(request.body, "");
}

TEST(FetchIDToken, AudienceIsFormEncoded) {
  FakeServer server;
  server.On("GET", kIdentityPath, Reply(200, "t"));
  FetchIDTokenFrom(server.BaseURL(), "http://h:8080/a b?c=d&e+f");
  // This is form encoding: a space becomes '+', a literal '+' becomes %2B, and '?', '=' and '&'
  // are escaped so they cannot split the query.
  EXPECT_EQ(server.LastRequest().query, "audience=http%3A%2F%2Fh%3A8080%2Fa+b%3Fc%3Dd%26e%2Bf&format=full");
}

TEST(FetchIDToken, BodyIsTheTokenByteForByte) {
  FakeServer server;
  // The third body has an explicit length of nine so its raw bytes stay exact. An empty body comes
  // back as an empty token, not an error.
  for (const std::string& body : {std::string("tok\n"), std::string(""), std::string(" \r\n tok \x01\xff", 9)}) {
    server.On("GET", kIdentityPath, Reply(200, body));
    EXPECT_EQ(FetchIDTokenFrom(server.BaseURL(), "aud/"), body);
  }
}

TEST(FetchIDToken, OtherStatusesAreErrors) {
  FakeServer server;
  // 201 and 302 fail as well; only 200 yields a token.
  for (int status : {404, 500, 201, 302}) {
    server.On("GET", kIdentityPath, Reply(status, "not a token"));
    try {
      FetchIDTokenFrom(server.BaseURL(), "aud/");
      ADD_FAILURE() << "no error for " << status;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "metadata server: " + std::to_string(status));
    }
  }
}

TEST(FetchIDToken, TokensOver64KiBAreRefused) {
  FakeServer server;
  // Exactly 64 KiB still passes. One byte more, or a body that never ends, trips the limit.
  const std::string largest(64 << 10, 't');
  server.On("GET", kIdentityPath, Reply(200, largest));
  EXPECT_EQ(FetchIDTokenFrom(server.BaseURL(), "aud/"), largest);
  for (const Reply& flood : {Reply(200, largest + "t"), Reply::Endless(200, "", "token")}) {
    server.On("GET", kIdentityPath, flood);
    try {
      FetchIDTokenFrom(server.BaseURL(), "aud/");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "metadata server: identity token larger than the limit of 64 KiB");
    }
  }
}

TEST(FetchIDToken, RefusedConnectionIsATransportError) {
  std::string base;
  {
    FakeServer gone;
    base = gone.BaseURL();
  }
  EXPECT_THROW(FetchIDTokenFrom(base, "aud/"), client::TransportError);
}

TEST(FetchIDToken, ServerThatNeverAnswersTimesOut) {
  FakeServer server;
  server.On("GET", kIdentityPath, Reply(200, "late", {}, std::chrono::minutes(2)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FetchIDTokenFrom(server.BaseURL(), "aud/"), client::TransportError);
  // Not a speed check: a far larger bound only shows that the 5-second limit, not some other, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vorn::gcp
