/*
 * Runs each endpoint of Client against a FakeServer and checks both sides: the request a call
 * sends (method, escaped path, JSON body) and how each answer shape decodes into records, empty
 * results or decoding errors. The fixture's server and client are shared by all calls in a test.
 * Several tests install one catch-all 200 reply with AnswerAll, so LastRequest refers to the call
 * just made. The device-login poll has its own cases, because it turns some failure statuses into
 * results. The last test calls the client through Fetcher and Poller references.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "internal/client/client.h"
#include "test/support/fake_server.h"

namespace vorn::client {
namespace {

using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Pair;

class EndpointsTest : public ::testing::Test {
 protected:
  // Answers `body` with 200 to every request.
  void AnswerAll(std::string body) {
    // The reply captures body by value, so the lambda keeps its own copy after AnswerAll returns.
    server.SetDefault([body](const RecordedRequest&) { return Reply{200, body}; });
  }

  FakeServer server;
  Client client{server.BaseURL(), "t"};
};

TEST_F(EndpointsTest, SendsEachOperationToItsPath) {
  struct Case {
    std::function<void(Client&)> call;
    std::string method, path, body;
  };
  // Each case pairs a call with its method, its exact path after escaping and its exact body. An
  // empty body string stands for a call that sends none.
  const std::vector<Case> cases = {
      {[](Client& c) { c.Resolve("shop", "dev", "api"); }, "GET", "/v1/resolve", ""},
      {[](Client& c) {
         // The body keeps the namespaces in their given order, the empty name included, while the
         // object's keys come out sorted.
         c.ResolveBatch("shop", "dev", {"", "a", "b"});
       },
       "POST", "/v1/resolve/batch", R"({"env":"dev","namespaces":["","a","b"],"project":"shop"})"},
      {[](Client& c) { c.ListSecrets("shop", "dev", ""); }, "GET", "/v1/projects/shop/configs/dev/secrets", ""},
      {[](Client& c) { c.ListSecrets("shop", "dev", "api"); }, "GET", "/v1/projects/shop/configs/dev/api/secrets", ""},
      {[](Client& c) { c.GetSecret("shop", "dev", "api", "DB_URL"); }, "GET",
       "/v1/projects/shop/configs/dev/api/secrets/DB_URL", ""},
      {[](Client& c) { c.GetSecret("shop", "dev", "", "a/b"); }, "GET", "/v1/projects/shop/configs/dev/secrets/a%2Fb",
       ""},
      {[](Client& c) { c.SetSecret("shop", "dev", "api", "K", "v"); }, "POST",
       "/v1/projects/shop/configs/dev/api/secrets", R"({"name":"K","value":"v"})"},
      {[](Client& c) { c.DeleteSecret("shop", "dev", "", ".."); }, "DELETE", "/v1/projects/shop/configs/dev/secrets/..",
       ""},
      {[](Client& c) { c.ListConfigs("my shop"); }, "GET", "/v1/projects/my%20shop/configs", ""},
      {[](Client& c) { c.ListNamespaces("shop"); }, "GET", "/v1/projects/shop/namespaces", ""},
      {[](Client& c) { c.CreateNamespace("shop", "api", "services/api/**"); }, "POST", "/v1/projects/shop/namespaces",
       R"({"name":"api","pathGlob":"services/api/**"})"},
      {[](Client& c) { c.DeleteNamespace("shop", "id?#1"); }, "DELETE", "/v1/projects/shop/namespaces/id%3F%231", ""},
      {[](Client& c) { c.ListStages("a/../b"); }, "GET", "/v1/projects/a%2F..%2Fb/stages", ""},
      {[](Client& c) { c.CreateProject("shop", "Shop & Co"); }, "POST", "/v1/projects",
       R"({"name":"Shop \u0026 Co","slug":"shop"})"},
      {[](Client& c) { c.StartDeviceLogin(); }, "POST", "/v1/auth/device/start", ""},
      {[](Client& c) { c.PollDeviceLogin("dc-1"); }, "POST", "/v1/auth/device/poll", R"({"device_code":"dc-1"})"},
  };
  // One catch-all "{}" reply lets every call succeed, because an object without its envelope key
  // decodes as empty.
  AnswerAll("{}");
  for (const Case& c : cases) {
    c.call(client);
    const RecordedRequest request = server.LastRequest();
    EXPECT_EQ(request.method, c.method) << c.path;
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body) << c.path;
  }
}

TEST_F(EndpointsTest, DecodesRecordsIgnoringExtraKeysAndLetterCase) {
  // One answer carries every envelope, so each list call picks out its own key and ignores the
  // rest, including the unrelated "other".
  AnswerAll(R"({
    "other": 1,
    "secrets": [{"name": "A", "version": 3, "createdAt": "2026-06-13T03:27:17.5+02:00", "extra": true},
                {"NAME": "B", "Version": 1, "createdAt": null}, null],
    "stages": [{"id": "s1", "name": "local", "position": 0},
               {"id": "s2", "name": "local-ci", "position": 9007199254740993, "parentStageId": "s1"}],
    "configs": [{"id": "c1", "env": "dev", "namespace": null}, {"id": "c2", "env": "dev", "namespace": "api"}],
    "namespaces": [{"id": "n1", "name": "api", "pathGlob": "services/api", "name2": "x"}]
  })");

  const std::vector<Secret> secrets = client.ListSecrets("shop", "dev", "");
  ASSERT_EQ(secrets.size(), 3u);
  // The second record uses "NAME" and "Version" and still decodes, so field names match without
  // regard to case.
  EXPECT_EQ(secrets[0].Name, "A");
  EXPECT_EQ(secrets[0].Version, 3);
  EXPECT_EQ(util::FormatRFC3339(secrets[0].CreatedAt), "2026-06-13T03:27:17.5+02:00");
  EXPECT_EQ(secrets[1].Name, "B");
  EXPECT_EQ(secrets[1].Version, 1);
  // A null createdAt leaves the zero time, printed as the first instant of year 1 in UTC.
  EXPECT_EQ(util::FormatRFC3339(secrets[1].CreatedAt), "0001-01-01T00:00:00Z");
  // The null third element of the list still yields a record, with an empty name.
  EXPECT_EQ(secrets[2].Name, "");

  const std::vector<Stage> stages = client.ListStages("shop");
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].ParentStageID, std::nullopt);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. It comes back intact, so
  // integers are read without passing through floating point.
  EXPECT_EQ(stages[1].Position, 9007199254740993);
  EXPECT_EQ(stages[1].ParentStageID, "s1");

  const std::vector<Config> configs = client.ListConfigs("shop");
  ASSERT_EQ(configs.size(), 2u);
  // JSON null for namespace gives nullopt, kept apart from any string.
  EXPECT_EQ(configs[0].Namespace, std::nullopt);
  EXPECT_EQ(configs[1].Namespace, "api");

  // name2 is an extra key, not a case variant of name, so it is ignored.
  EXPECT_THAT(client.ListNamespaces("shop"), ElementsAre(Namespace{"n1", "api", "services/api"}));
}

// A valid object that lacks its envelope key gives an empty result from every reading call, and ""
// from GetSecret.
TEST_F(EndpointsTest, AMissingEnvelopeKeyGivesAnEmptyAnswer) {
  AnswerAll(R"({"unrelated": []})");
  EXPECT_TRUE(client.Resolve("shop", "dev", "").empty());
  EXPECT_TRUE(client.ResolveBatch("shop", "dev", {""}).empty());
  EXPECT_TRUE(client.ListSecrets("shop", "dev", "").empty());
  EXPECT_EQ(client.GetSecret("shop", "dev", "", "K"), "");
  EXPECT_TRUE(client.ListConfigs("shop").empty());
  EXPECT_TRUE(client.ListNamespaces("shop").empty());
  EXPECT_TRUE(client.ListStages("shop").empty());
}

TEST_F(EndpointsTest, ReturnsBareRecordsAndValues) {
  server.On("POST", "/v1/projects/shop/namespaces", Reply{201, R"({"id":"n9","name":"web","pathGlob":"apps/web/**"})"});
  // The 201 answer is the bare record with no envelope key, and it still decodes.
  EXPECT_EQ(client.CreateNamespace("shop", "web", "apps/web/**"), (Namespace{"n9", "web", "apps/web/**"}));

  // The snake_case keys of the answer fill the DeviceStart fields, with expires_in and interval
  // read as integers.
  server.On("POST", "/v1/auth/device/start",
            Reply{200, R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":"/device",)"
                       R"("expires_in":600,"interval":5})"});
  const vorn::client::DeviceStart start = client.StartDeviceLogin();
  EXPECT_EQ(start.DeviceCode, "dc");
  EXPECT_EQ(start.UserCode, "ABCD-EFGH");
  EXPECT_EQ(start.VerificationURI, "/device");
  EXPECT_EQ(start.ExpiresIn, 600);
  EXPECT_EQ(start.Interval, 5);

  server.On("GET", "/v1/projects/shop/configs/dev/secrets/K", Reply{200, R"({"value":"line1\nline2"})"});
  // The escaped \n in the JSON string decodes to a real line break.
  EXPECT_EQ(client.GetSecret("shop", "dev", "", "K"), "line1\nline2");

  server.On("GET", "/v1/resolve", Reply{200, R"({"secrets":{"A":"1","B":""}})"});
  // The map comes back ordered by key, and the empty value of B is kept rather than dropped.
  EXPECT_THAT(client.Resolve("shop", "dev", ""), ElementsAre(Pair("A", "1"), Pair("B", "")));
}

TEST_F(EndpointsTest, ResolveBatchKeepsOnlyTheScopesTheServiceReturned) {
  // The service answered for "", "a", "c" and "d", though "b" was asked for and "c" and "d" were
  // not. The result mirrors the answer: "b" is absent, "c" and "d" map to empty, and the extra "x"
  // of "a" is ignored.
  server.On("POST", "/v1/resolve/batch",
            Reply{200, R"({"results":{"":{"secrets":{"ROOT":"r"}},"a":{"secrets":{"A":"1"},"x":1},"c":null,"d":{}}})"});
  const std::map<std::string, SecretMap> results = client.ResolveBatch("shop", "dev", {"", "a", "b"});
  EXPECT_THAT(results, ElementsAre(Pair("", ElementsAre(Pair("ROOT", "r"))), Pair("a", ElementsAre(Pair("A", "1"))),
                                   Pair("c", SecretMap{}), Pair("d", SecretMap{})));
}

TEST_F(EndpointsTest, AnswersOfTheWrongShapeFailWithTheDecodingError) {
  struct Case {
    std::string answer;
    std::function<void(Client&)> call;
    std::string error;
  };
  // Each message names the JSON kind found, the field or context, and the type wanted. The
  // position 9223372036854775808 is 2^63, one past the int64 maximum, so it fails even though it
  // is a number. Only the last case, a truncated answer, has no exact text.
  const std::vector<Case> cases = {
      {R"({"secrets":"x"})", [](Client& c) { c.ListSecrets("p", "e", ""); },
       R"(json: cannot decode string into field "secrets" of type array)"},
      {R"({"secrets":[{"name":5}]})", [](Client& c) { c.ListSecrets("p", "e", ""); },
       R"(json: cannot decode number into field "name" of type string)"},
      {R"({"secrets":[{"createdAt":"yesterday"}]})", [](Client& c) { c.ListSecrets("p", "e", ""); },
       R"(json: cannot decode field "createdAt": "yesterday" is not an RFC 3339 time)"},
      {R"({"secrets":[{"createdAt":""}]})", [](Client& c) { c.ListSecrets("p", "e", ""); },
       R"(json: cannot decode field "createdAt": "" is not an RFC 3339 time)"},
      {R"({"secrets":[1]})", [](Client& c) { c.Resolve("p", "e", ""); },
       R"(json: cannot decode array into field "secrets" of type object)"},
      {R"({"secrets":{"A":1}})", [](Client& c) { c.Resolve("p", "e", ""); },
       R"(json: cannot decode number into field "A" of type string)"},
      {R"([])", [](Client& c) { c.ListStages("p"); }, "json: cannot decode array into response (want an object)"},
      {R"({"stages":[{"position":"1"}]})", [](Client& c) { c.ListStages("p"); },
       R"(json: cannot decode string into field "position" of type int64)"},
      {R"({"stages":[{"position":9223372036854775808}]})", [](Client& c) { c.ListStages("p"); },
       R"(json: cannot decode number into field "position" of type int64)"},
      {R"({"results":{"a":"x"}})", [](Client& c) { c.ResolveBatch("p", "e", {"a"}); },
       "json: cannot decode string into results entry (want an object)"},
      {R"({"results":[]})", [](Client& c) { c.ResolveBatch("p", "e", {"a"}); },
       R"(json: cannot decode array into field "results" of type object)"},
      {R"({"value":true})", [](Client& c) { c.GetSecret("p", "e", "", "K"); },
       R"(json: cannot decode bool into field "value" of type string)"},
      {R"("text")", [](Client& c) { c.CreateNamespace("p", "n", "g"); },
       "json: cannot decode string into namespace (want an object)"},
      {R"({"stages":[)", [](Client& c) { c.ListStages("p"); }, ""},
  };
  // AnswerAll replaces the reply on every iteration, so each case gets a fresh 200 with its own
  // answer.
  for (const Case& c : cases) {
    AnswerAll(c.answer);
    try {
      c.call(client);
      ADD_FAILURE() << c.answer << ": no error";
    } catch (const APIError& e) {
      ADD_FAILURE() << c.answer << ": " << e.what();
    } catch (const Error& e) {
      // An empty expected text marks the truncated JSON case, whose message need only mention
      // invalid JSON.
      if (c.error.empty()) {
        EXPECT_THAT(e.what(), HasSubstr("invalid JSON")) << c.answer;
      } else {
        EXPECT_EQ(e.what(), c.error) << c.answer;
      }
    }
  }
}

TEST_F(EndpointsTest, DevicePollReadsSuccessAndExpiryAsResults) {
  struct Case {
    int status;
    std::string body;
    std::string wantStatus;
    std::string wantToken;
  };
  // A status from 200 to 204 decodes as a poll result, with an empty status turned into
  // "approved". A 410 decodes its body instead, and a body that fails to parse, trailing text
  // included, gives an empty status.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"at","refresh_token":"rt"})", "approved", "at"},
      {200, R"({"status":"pending"})", "pending", ""},
      {202, R"({"status":""})", "approved", ""},
      {202, R"({"status":"pending"})", "pending", ""},
      {204, "", "approved", ""},
      {410, R"({"status":"expired"})", "expired", ""},
      {410, R"({})", "", ""},
      {410, "gone for good", "", ""},
      {410, R"({"status":"expired"} trailing)", "", ""},
  };
  for (const Case& c : cases) {
    server.On("POST", "/v1/auth/device/poll", Reply{c.status, c.body});
    const DevicePollResult result = client.PollDeviceLogin("dc");
    EXPECT_EQ(result.Status, c.wantStatus) << c.status << " " << c.body;
    EXPECT_EQ(result.AccessToken, c.wantToken) << c.status << " " << c.body;
  }
}

TEST_F(EndpointsTest, DevicePollPassesOtherFailuresOn) {
  // The 500 stays an APIError even though its body would decode as an expiry. The following 200
  // with a numeric status fails decoding instead of reading as empty.
  server.On("POST", "/v1/auth/device/poll", Reply{500, R"({"status":"expired"})"});
  try {
    client.PollDeviceLogin("dc");
    FAIL() << "no error";
  } catch (const APIError& e) {
    EXPECT_EQ(e.Status(), 500);
  }
  server.On("POST", "/v1/auth/device/poll", Reply{200, R"({"status":7})"});
  EXPECT_THROW(client.PollDeviceLogin("dc"), Error);
}

TEST_F(EndpointsTest, ServesAsTheFetcherAndPollerViews) {
  AnswerAll(R"({"namespaces":[{"name":"api"}],"status":"pending"})");
  // Binding the references shows that Client works where only a Fetcher or a Poller is wanted. The
  // calls reach the same endpoints and decoders.
  Fetcher& fetcher = client;
  Poller& poller = client;
  EXPECT_THAT(fetcher.ListNamespaces("shop"), ElementsAre(Field(&Namespace::Name, "api")));
  EXPECT_EQ(poller.PollDeviceLogin("dc").Status, "pending");
}

}  // namespace
}  // namespace vorn::client
