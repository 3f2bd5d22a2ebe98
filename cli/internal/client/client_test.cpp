/*
 * Checks how Client turns each call into an HTTP request and each answer into a result or an
 * Error, by running it against a FakeServer that records every request and replies as the test
 * sets up. The fixture's server and client are shared within a test, so the requests of several
 * calls pile up in server.Requests() in call order. The tests cover headers, JSON body encoding,
 * how the URL and query are built, which statuses count as success, how much of an answer is read,
 * how failures carry status and body, token redaction in error texts, refused redirects, and a
 * connection kept across a move.
 */
#include "internal/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "test/support/fake_server.h"

namespace vorn::client {
namespace {

using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Member order matters: server is declared before client, so it is built first and its BaseURL is
// ready when client is initialised.
class ClientTest : public ::testing::Test {
 protected:
  FakeServer server;
  Client client{server.BaseURL(), "tok-123"};
};

// The five calls map to requests[0..4]: a list, a delete, the device start, a secret write with a
// JSON body, and a list by a client with an empty token. Only the last lacks Authorization, only
// the secret write has Content-Type, and none has Accept or User-Agent.
TEST_F(ClientTest, SetsAuthorizationAndContentTypeOnlyWhenThereIsSomethingToSay) {
  server.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}; });
  client.ListStages("shop");
  client.DeleteNamespace("shop", "ns-1");
  client.StartDeviceLogin();
  client.SetSecret("shop", "dev", "", "API_KEY", "v");
  // A client whose token is empty sends no Authorization header at all, not an empty one.
  Client(server.BaseURL(), "").ListStages("shop");

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].Header("Authorization"), "Bearer tok-123") << i;
  EXPECT_EQ(requests[4].Header("Authorization"), std::nullopt);
  // Requests 0, 1, 2 and 4 carry no body, so none of them may have a Content-Type.
  for (std::size_t i : {0, 1, 2, 4}) EXPECT_EQ(requests[i].Header("Content-Type"), std::nullopt) << i;
  // StartDeviceLogin is a POST with an empty body, and it still gets no Content-Type.
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].Header("Content-Type"), "application/json");
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.Header("Accept"), std::nullopt);
    EXPECT_EQ(request.Header("User-Agent"), std::nullopt);
  }
}

TEST_F(ClientTest, WritesBodiesAsCompactJSONWithSortedKeysAndHTMLSafeEscapes) {
  server.On("POST", "/v1/projects/shop/configs/dev/secrets", Reply{204, ""});
  client.SetSecret("shop", "dev", "", "TAG", "<b>&\"x\"\n");
  EXPECT_EQ(server.LastRequest().body, R"({"name":"TAG","value":"\u003cb\u003e\u0026\"x\"\n"})");
}

TEST_F(ClientTest, UsesTheBaseURLAsGiven) {
  server.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}; });
  // The base URL and the path are simply concatenated. A trailing slash therefore yields a doubled
  // slash, and nothing collapses it: suffix "/api/" gives "/api//v1/resolve".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/v1/resolve"},
      {"/", "//v1/resolve"},
      {"/api/", "/api//v1/resolve"},
      {"/api", "/api/v1/resolve"},
  };
  for (const auto& [suffix, path] : cases) {
    // A throwaway client with no token is enough, since only the path is checked.
    Client(server.BaseURL() + suffix, "").Resolve("shop", "dev", "");
    EXPECT_EQ(server.LastRequest().path, path) << suffix;
  }
}

TEST_F(ClientTest, SendsTheQueryFormEncodedInKeyOrder) {
  server.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}; });
  client.Resolve("shop", "dev", "api");
  // Keys come out alphabetically (env, namespace, project) whatever order Resolve inserts them in.
  // An empty namespace drops the key entirely.
  EXPECT_EQ(server.LastRequest().query, "env=dev&namespace=api&project=shop");
  client.Resolve("shop", "dev", "");
  EXPECT_EQ(server.LastRequest().query, "env=dev&project=shop");
  client.Resolve("my shop", "a&b=c", "x/y");
  // Form encoding turns a space into + and escapes &, = and / as %26, %3D and %2F. A value
  // therefore cannot add query keys of its own.
  EXPECT_EQ(server.LastRequest().query, "env=a%26b%3Dc&namespace=x%2Fy&project=my+shop");
}

// Success is any status under 400. A 204 gives an empty map, a 302 on a GET is followed, a 304 on
// a DELETE throws nothing, and a 201 with unreadable text succeeds for a call that returns
// nothing.
TEST_F(ClientTest, TreatsEveryStatusBelow400AsSuccess) {
  server.On("GET", "/v1/resolve", Reply{204, ""});
  EXPECT_TRUE(client.Resolve("shop", "dev", "").empty());

  server.On("GET", "/v1/projects/shop/stages", Reply{302, "", {{"Location", "/moved"}}});
  server.On("GET", "/moved", Reply{200, R"({"stages":[{"name":"local"}]})"});
  ASSERT_EQ(client.ListStages("shop").size(), 1u);
  // LastRequest being /moved shows the redirect was followed inside the same ListStages call.
  EXPECT_EQ(server.LastRequest().path, "/moved");

  server.On("DELETE", "/v1/projects/shop/namespaces/n1", Reply{304, ""});
  EXPECT_NO_THROW(client.DeleteNamespace("shop", "n1"));
  // A call that wants no result never reads the body.
  server.On("POST", "/v1/projects", Reply{201, "not json"});
  EXPECT_NO_THROW(client.CreateProject("shop", "Shop"));
}

TEST_F(ClientTest, AnEmptyAnswerToACallThatWantsAResultIsEOF) {
  server.On("GET", "/v1/projects/shop/configs", Reply{200, ""});
  try {
    client.ListConfigs("shop");
    FAIL() << "no error";
  } catch (const Error& e) {
    // A 200 with an empty body to a call that returns a list fails with the bare text "EOF".
    // Contrast the 204 with an empty body in the previous test, which Resolve took as an empty
    // answer.
    EXPECT_STREQ(e.what(), "EOF");
  }
}

TEST_F(ClientTest, ReadsOnlyTheFirstJSONValue) {
  // The trailing text is not valid JSON, yet the answer still decodes to one config because only
  // the first value is parsed.
  server.On("GET", "/v1/projects/shop/configs", Reply{200, R"({"configs":[{"env":"dev"}]} trailing {garbage)"});
  ASSERT_EQ(client.ListConfigs("shop").size(), 1u);
  // Nothing after the value is read, however much follows.
  server.On("GET", "/v1/projects/shop/configs", Reply::Endless(200, R"({"configs":[{"env":"dev"}]})", "junk"));
  ASSERT_EQ(client.ListConfigs("shop").size(), 1u);
}

TEST_F(ClientTest, AnswersOver64MiBFailWithOneLine) {
  // records grows until it holds at least 64 << 10 = 65536 bytes. The answer built from it with
  // Reply::Endless must exceed 64 MiB to produce the expected error.
  std::string records;
  while (records.size() < (64 << 10)) records += R"({"name":"x"},)";
  // A 200 and a 500 must both give the same one-line text, so the limit holds whatever the status,
  // and the oversized body never reaches the message.
  for (const int status : {200, 500}) {
    server.On("GET", "/v1/projects/shop/stages", Reply::Endless(status, R"({"stages":[)", records));
    try {
      client.ListStages("shop");
      ADD_FAILURE() << status << ": no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "the service's answer is larger than the limit of 64 MiB") << status;
    }
  }
}

// The error text shows a body whole up to 4096 bytes. Past that it shows the first 4096 bytes, an
// ellipsis and the full size in parentheses, while APIError::Body still returns every byte.
TEST_F(ClientTest, FailedCallsCarryTheStatusAndTheBody) {
  const std::string page = "<html>\n<body>Internal error</body>\n</html>\n";
  // 8 << 20 = 8388608 bytes, the count that the expected 502 text reports.
  const std::string huge(8 << 20, 'e');
  // A character that would straddle the cut goes entirely.
  const std::string straddling = std::string(4095, 'a') + "\xC3\xA9 tail";
  // For 503, 4095 'a' bytes plus a two-byte character plus " tail" make 4102 bytes. Cutting at
  // 4096 would split the character, so only the 4095 leading bytes are shown before the ellipsis
  // and the total.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {500, page, page},
      {404, "not found", "not found"},
      {400, "", ""},
      {502, huge, std::string(4096, 'e') + "\u2026 (8388608 bytes)"},
      {503, straddling, std::string(4095, 'a') + "\u2026 (4102 bytes)"},
  };
  for (const auto& [status, body, shown] : cases) {
    server.On("GET", "/v1/projects/shop/stages", Reply{status, body});
    try {
      client.ListStages("shop");
      ADD_FAILURE() << status << ": no error";
    } catch (const Error& e) {
      // Wrap adds context, yet Find still reaches the APIError inside with its status and
      // untouched body. Meanwhile e itself reads "api <status>: <shown>".
      const Error wrapped = Error::Wrap("list stages", e);
      const APIError* api = wrapped.Find<APIError>();
      ASSERT_NE(api, nullptr) << status;
      EXPECT_EQ(api->Status(), status);
      EXPECT_EQ(api->Body(), body);
      EXPECT_EQ(e.what(), "api " + std::to_string(status) + ": " + shown);
    }
  }
}

// The token is replaced by *** in three places: an API error body, a JSON decoding error that
// quotes a key, and a refused redirect target.
TEST_F(ClientTest, TheTokenNeverAppearsInAnError) {
  FakeServer other;
  // This token is longer than the fixture's "tok-123", which the end of the test shows is left
  // unredacted.
  const std::string token = "tok-123-long-enough";
  Client withToken(server.BaseURL(), token);
  server.On("GET", "/v1/projects/shop/stages", Reply{401, "token " + token + " has expired; " + token});
  // The token is a key of secrets with a number as its value, so the decode error quotes it as a
  // field name.
  server.On("GET", "/v1/resolve", Reply{200, R"({"secrets":{")" + token + R"(":5}})"});
  // other has a different origin, so this redirect of a GET is refused as a move to another
  // origin, and the token in the target's query is masked.
  server.On("GET", "/v1/projects/shop/configs", Reply{302, "", {{"Location", other.BaseURL() + "/?t=" + token}}});
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { withToken.ListStages("shop"); }, "api 401: token *** has expired; ***"},
      {[&] { withToken.Resolve("shop", "dev", ""); }, "json: cannot decode number into field \"***\" of type string"},
      {[&] { withToken.ListConfigs("shop"); },
       "Get \"" + server.BaseURL() +
           "/v1/projects/shop/configs\": refusing to follow a redirect to another origin (\"" + other.BaseURL() +
           "/?t=***\")"},
  };
  for (const auto& [call, want] : cases) {
    try {
      call();
      ADD_FAILURE() << want << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
  // No request reached the other server, so the refusal happens before any hop to it.
  EXPECT_TRUE(other.Requests().empty());
  // A token too short to tell from ordinary text is left alone, as is the raw body callers may decode.
  server.On("GET", "/v1/projects/shop/stages", Reply{401, "tok-123 denied"});
  try {
    client.ListStages("shop");
    ADD_FAILURE() << "no error";
  } catch (const APIError& e) {
    EXPECT_STREQ(e.what(), "api 401: tok-123 denied");
  }
}

// A 302 or 307 answering a POST makes the call throw with the status named. The recorded requests
// then show that the body was never sent to /elsewhere.
TEST_F(ClientTest, AWriteAnsweredByARedirectFailsAndIsNotRepeated) {
  for (const int status : {302, 307}) {
    server.On("POST", "/v1/projects/shop/configs/dev/secrets", Reply{status, "", {{"Location", "/elsewhere"}}});
    try {
      client.SetSecret("shop", "dev", "", "K", "v");
      ADD_FAILURE() << status << ": no error";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(),
                  EndsWith(": refusing to follow the " + std::to_string(status) + " redirect of a POST request"));
    }
  }
  // Every recorded request has the original path: nothing was repeated at the redirect target.
  for (const RecordedRequest& request : server.Requests()) {
    EXPECT_EQ(request.path, "/v1/projects/shop/configs/dev/secrets");
  }
}

TEST(Client, PassesTransportFailuresOnUnchanged) {
  std::string base;
  {
    // The server goes out of scope before the call, so the request fails at the transport level
    // rather than with an APIError.
    FakeServer gone;
    base = gone.BaseURL();
  }
  try {
    Client(base, "t").ListNamespaces("shop");
    FAIL() << "no error";
  } catch (const TransportError& e) {
    // A transport failure starts with the method as a word ("Get") and the quoted full URL,
    // followed by the reason unchanged.
    EXPECT_THAT(e.what(), StartsWith("Get \"" + base + "/v1/projects/shop/namespaces\": "));
  }
}

TEST(Client, MovesWithItsConnection) {
  FakeServer server;
  server.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}; });
  Client first = Client(server.BaseURL(), "");
  first.ListStages("a");
  Client second = std::move(first);
  second.ListStages("b");
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests come from the same remote port, so the client moved into second keeps first's
  // open connection instead of opening another.
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

}  // namespace
}  // namespace vorn::client
