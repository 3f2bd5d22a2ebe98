/*
 * Exercises DevService end to end over real loopback connections, each test starting its own
 * service on a free port. RunningService runs Serve on a thread and offers small client helpers,
 * including a full device login. The fixture injects an atomic clock so tests can move time
 * forward, then logs in and creates project "shop" with namespace "api". Other tests cover the
 * state file, binding, the release folder, Host checks, slow request heads and TLS.
 */
#include "cmd/vorn-dev-service/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "internal/util/error.h"
#include "test/support/child_process.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::devservice {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using util::JSON;

// One HTTP answer flattened into plain values. Json() throws when the body is not JSON.
struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
  httplib::Headers headers;

  JSON Json() const { return JSON::parse(body); }
};

// A transport failure becomes status -1 with httplib's error number in the body, so expectations
// fail with a readable message instead of crashing.
Answer Of(const httplib::Result& result) {
  if (!result) return {-1, "transport error " + std::to_string(static_cast<int>(result.error())), "", {}};
  return {result->status, result->body, result->get_header_value("Content-Type"), result->headers};
}

// A service on a free loopback port, served from its own thread for the life of the object.
class RunningService {
 public:
  // Listen(0) picks a free port before the thread starts, so Port() is valid at once. The loop
  // then waits up to about 5000 ms for the server to run.
  explicit RunningService(ServiceOptions options) : service_(std::move(options)) {
    port_ = service_.Listen(0);
    thread_ = std::thread([this] { service_.Serve(); });
    // Stop() only reaches a server that has begun to listen.
    for (int i = 0; i < 5000 && !service_.IsRunning(); ++i) std::this_thread::sleep_for(1ms);
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  // Stop must come before join, because Serve blocks until the server stops.
  ~RunningService() {
    service_.Stop();
    thread_.join();
  }

  int Port() const { return port_; }

  // Each call makes a new client and connection. The 5 s connect and 10 s read timeouts make a
  // hung server fail the test instead of blocking it.
  httplib::Client Client(const std::string& token = "") const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    if (!token.empty()) client.set_bearer_token_auth(token.c_str());
    return client;
  }

  Answer Get(const std::string& path, const std::string& token = "") const { return Of(Client(token).Get(path)); }
  Answer Post(const std::string& path, const std::string& body, const std::string& token = "") const {
    return Of(Client(token).Post(path, body, "application/json"));
  }
  Answer Delete(const std::string& path, const std::string& token = "") const { return Of(Client(token).Delete(path)); }

  // The approval page's form posted, by default from the page itself (a browser sends the page's origin).
  Answer Approve(const std::string& userCode, std::optional<std::string> origin = std::nullopt) const {
    httplib::Headers headers;
    // Without a Host header change, a browser on the page would send exactly this origin.
    if (!origin) origin = "http://127.0.0.1:" + std::to_string(port_);
    if (!origin->empty()) headers.emplace("Origin", *origin);
    return Of(Client().Post("/device/approve", headers, httplib::Params{{"code", userCode}}));
  }

  // The whole device login as a person does it: start, approve on the page, poll.
  std::string LogIn() const {
    const JSON grant = Post("/v1/auth/device/start", "").Json();
    Approve(grant["user_code"]);
    const JSON poll = Post("/v1/auth/device/poll", JSON{{"device_code", grant["device_code"]}}.dump()).Json();
    return poll.value("access_token", "");
  }

 private:
  DevService service_;
  int port_ = 0;
  std::thread thread_;
};

// Overwrites the file; write errors go unchecked.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A fresh self-signed certificate for 127.0.0.1 and its key, as PEM files; the certificate is its own CA.
void WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
  // An EC key on the P-256 curve.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASSERT_TRUE(key && cert);
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from 60 seconds ago, allowing for clock skew, until one hour ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The IP subject alternative name lets verification match the address 127.0.0.1. CA:TRUE lets
  // the same file act as the client's trust root.
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signed with its own key, which makes the certificate self-signed.
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  const std::unique_ptr<FILE, decltype(&std::fclose)> certFile(std::fopen(certPath.c_str(), "w"), std::fclose);
  const std::unique_ptr<FILE, decltype(&std::fclose)> keyFile(std::fopen(keyPath.c_str(), "w"), std::fclose);
  ASSERT_TRUE(certFile && keyFile);
  ASSERT_EQ(PEM_write_X509(certFile.get(), cert.get()), 1);
  ASSERT_EQ(PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

// Each test starts logged in, with project "shop" and its namespace "api" already created.
class DevServiceHttpTest : public ::testing::Test {
 protected:
  DevServiceHttpTest() {
    token_ = service_.LogIn();
    service_.Post("/v1/projects", R"({"name":"Shop","slug":"shop"})", token_);
    service_.Post("/v1/projects/shop/namespaces", R"({"name":"api","pathGlob":"services/api/**"})", token_);
  }

  // The clock reads the shared atomic, so a test can advance time while server threads read it.
  static ServiceOptions Options(std::atomic<std::int64_t>& now) {
    ServiceOptions options;
    options.clock = [&now] { return now.load(); };
    return options;
  }

  Answer Get(const std::string& path) const { return service_.Get(path, token_); }
  Answer Post(const std::string& path, const std::string& body) const { return service_.Post(path, body, token_); }
  Answer Delete(const std::string& path) const { return service_.Delete(path, token_); }

  // Declared before service_, so it is constructed first and the clock's reference is already
  // valid.
  std::atomic<std::int64_t> now_{1'780'000'000};
  RunningService service_{Options(now_)};
  std::string token_;
};

// Only the page's own POST approves. Polls stay pending until then, and the tokens are given out
// exactly once.
TEST_F(DevServiceHttpTest, DeviceLoginIsApprovedOnlyByThePagePost) {
  const Answer start = service_.Post("/v1/auth/device/start", "");
  ASSERT_EQ(start.status, 200) << start.body;
  const JSON grant = start.Json();
  EXPECT_EQ(grant["verification_uri"], "/device");
  // These values come from the default DeviceSettings.
  EXPECT_EQ(grant["expires_in"], 600);
  EXPECT_EQ(grant["interval"], 1);
  const std::string userCode = grant["user_code"];
  const std::string pollBody = JSON{{"device_code", grant["device_code"]}}.dump();

  EXPECT_EQ(service_.Post("/v1/auth/device/poll", pollBody).Json(), JSON({{"status", "pending"}}));

  const Answer page = service_.Get("/device?code=" + userCode);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr(userCode));
  EXPECT_THAT(page.body, HasSubstr(R"(<form method="post" action="/device/approve">)"));
  EXPECT_EQ(page.headers.find("X-Frame-Options")->second, "DENY");
  EXPECT_EQ(service_.Post("/v1/auth/device/poll", pollBody).Json()["status"], "pending");

  // Another site's form, a script without an origin, or a rebound name: refused, and the code stays pending.
  const std::string port = std::to_string(service_.Port());
  // In order: a foreign site, no Origin, the opaque "null" origin, a host that only begins like
  // this service, and the wrong scheme.
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example", "", "null", "http://127.0.0.1:" + port + ".evil.example",
                                "https://127.0.0.1:" + port}) {
    const Answer refused = service_.Approve(userCode, origin);
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(refused.body, "approvals are accepted only from this service's own page") << origin;
  }
  EXPECT_EQ(service_.Post("/v1/auth/device/poll", pollBody).Json()["status"], "pending");

  const Answer approved = service_.Approve(userCode);
  EXPECT_EQ(approved.status, 200);
  EXPECT_THAT(approved.body, HasSubstr("Approved"));

  const JSON tokens = service_.Post("/v1/auth/device/poll", pollBody).Json();
  ASSERT_EQ(tokens["status"], "approved");
  EXPECT_EQ(service_.Get("/v1/projects/shop/stages", tokens["access_token"]).status, 200);
  // The refresh token is not accepted where an access token is needed.
  EXPECT_EQ(service_.Get("/v1/projects/shop/stages", tokens["refresh_token"]).status, 401);

  // The tokens are handed out once.
  const Answer again = service_.Post("/v1/auth/device/poll", pollBody);
  // A second poll of the same device code reports it as expired.
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(again.Json(), JSON({{"status", "expired"}}));
}

TEST_F(DevServiceHttpTest, DeviceCodeExpiresAfterExpiresIn) {
  const JSON grant = service_.Post("/v1/auth/device/start", "").Json();
  // Exactly expires_in seconds later, the code counts as expired.
  now_ += 600;
  const Answer poll = service_.Post("/v1/auth/device/poll", JSON{{"device_code", grant["device_code"]}}.dump());
  EXPECT_EQ(poll.status, 410);
  EXPECT_EQ(poll.Json(), JSON({{"status", "expired"}}));
  const std::string userCode = grant["user_code"];
  EXPECT_EQ(service_.Get("/device?code=" + userCode).status, 404);
  EXPECT_EQ(service_.Approve(userCode).status, 404);
}

TEST_F(DevServiceHttpTest, PageEscapesTheCodeFromTheLink) {
  // The user code in the link contains HTML characters; it is unknown, so the 404 page must show
  // it escaped.
  const Answer page = service_.Get("/device?code=%3Cscript%3E%22'%26");
  EXPECT_EQ(page.status, 404);
  EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;&quot;&#39;&amp;"));
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);

  const Answer entry = service_.Get("/device");
  EXPECT_EQ(entry.status, 200);
  EXPECT_THAT(entry.body, HasSubstr(R"(name="code")"));
}

TEST_F(DevServiceHttpTest, ApiNeedsATokenThisServiceIssued) {
  // The last route does not exist and must still answer 401, not 404, without a valid token.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/v1/projects"},
      {"GET", "/v1/projects/shop/stages"},
      {"GET", "/v1/projects/shop/namespaces"},
      {"DELETE", "/v1/projects/shop/namespaces/x"},
      {"GET", "/v1/projects/shop/configs"},
      {"GET", "/v1/projects/shop/configs/local/secrets"},
      {"POST", "/v1/projects/shop/configs/local/api/secrets"},
      {"GET", "/v1/projects/shop/configs/local/secrets/K"},
      {"DELETE", "/v1/projects/shop/configs/local/api/secrets/K"},
      {"GET", "/v1/resolve?project=shop&env=local"},
      {"POST", "/v1/resolve/batch"},
      {"GET", "/no/such/route"},
  };
  // The empty token sends no Authorization header; the second token was never issued.
  for (const std::string& token : {std::string(), std::string("vat_forged")}) {
    for (const auto& [method, path] : routes) {
      httplib::Client client = service_.Client(token);
      const Answer answer = Of(method == "GET"    ? client.Get(path)
                               : method == "POST" ? client.Post(path, "{}", "application/json")
                                                  : client.Delete(path));
      EXPECT_EQ(answer.status, 401) << method << " " << path;
      EXPECT_EQ(answer.body, "missing or invalid bearer token");
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    }
  }
  // With a valid token the same unknown route is a 404.
  EXPECT_EQ(Get("/no/such/route").status, 404);
}

TEST_F(DevServiceHttpTest, DuplicateProjectConflicts) {
  EXPECT_EQ(Post("/v1/projects", R"({"name":"Other","slug":"other"})").status, 201);
  const Answer again = Post("/v1/projects", R"({"name":"Other","slug":"other"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "project \"other\" already exists");
}

// Four stages after the added variant, so a new project starts with three, the first being
// stg_local at position 1.
TEST_F(DevServiceHttpTest, StagesAndVariants) {
  const Answer variant =
      Post("/v1/projects/shop/stages", R"({"name":"production-eu","parentStageId":"stg_production"})");
  ASSERT_EQ(variant.status, 201) << variant.body;
  const JSON stages = Get("/v1/projects/shop/stages").Json()["stages"];
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[0], JSON({{"id", "stg_local"}, {"name", "local"}, {"position", 1}, {"parentStageId", nullptr}}));
  EXPECT_EQ(stages[3]["parentStageId"], "stg_production");
}

TEST_F(DevServiceHttpTest, NamespaceLifecycle) {
  const Answer created = Post("/v1/projects/shop/namespaces", R"({"name":"web","pathGlob":"apps/web/**"})");
  ASSERT_EQ(created.status, 201);
  const JSON web = created.Json();
  EXPECT_EQ(web["name"], "web");
  EXPECT_EQ(web["pathGlob"], "apps/web/**");
  const std::string id = web["id"];
  EXPECT_FALSE(id.empty());

  // Index 1, since "api" from the fixture comes first.
  EXPECT_EQ(Get("/v1/projects/shop/namespaces").Json()["namespaces"][1], web);
  EXPECT_EQ(Post("/v1/projects/shop/namespaces", R"({"name":"web","pathGlob":"x/**"})").status, 409);

  EXPECT_EQ(Delete("/v1/projects/shop/namespaces/" + id).status, 204);
  EXPECT_EQ(Get("/v1/projects/shop/namespaces").Json()["namespaces"].size(), 1u);
  EXPECT_EQ(Delete("/v1/projects/shop/namespaces/" + id).status, 404);
}

TEST_F(DevServiceHttpTest, SecretLifecycleWithEscapedNames) {
  const std::string secrets = "/v1/projects/shop/configs/local/api/secrets";
  const std::string item = secrets + "/db%2Furl%20%3F%23%25";  // "db/url ?#%"

  EXPECT_EQ(Post(secrets, R"({"name":"db/url ?#%","value":"v1"})").Json()["version"], 1);
  // Time moves between the two versions.
  now_ += 30;
  EXPECT_EQ(Post(secrets, R"({"name":"db/url ?#%","value":"v2"})").Json()["version"], 2);
  EXPECT_EQ(Get(item).Json(), JSON({{"value", "v2"}}));
  EXPECT_EQ(Get(secrets).Json(),
            JSON::parse(R"({"secrets":[{"name":"db/url ?#%","version":2,"createdAt":"2026-05-28T20:26:40Z"}]})"));
  // The root scope of the same env is a different place.
  EXPECT_EQ(Get("/v1/projects/shop/configs/local/secrets").Json(), JSON::parse(R"({"secrets":[]})"));

  EXPECT_EQ(Delete(item).status, 204);
  EXPECT_EQ(Get(item).status, 404);
  EXPECT_EQ(Delete(item).status, 404);
  EXPECT_EQ(Get(secrets).Json(), JSON::parse(R"({"secrets":[]})"));
  EXPECT_EQ(Post(secrets, R"({"name":"db/url ?#%","value":"v3"})").Json()["version"], 3);

  // An unknown env and an unknown namespace are both 404.
  EXPECT_EQ(Get("/v1/projects/shop/configs/qa/secrets").status, 404);
  EXPECT_EQ(Get("/v1/projects/shop/configs/local/web/secrets").status, 404);
}

TEST_F(DevServiceHttpTest, ResolveAndBatch) {
  Post("/v1/projects/shop/configs/local/secrets", R"({"name":"ROOT","value":"r"})");
  Post("/v1/projects/shop/configs/local/api/secrets", R"({"name":"API","value":"a b"})");

  // Without a namespace, only root secrets are resolved.
  EXPECT_EQ(Get("/v1/resolve?env=local&project=shop").Json(), JSON::parse(R"({"secrets":{"ROOT":"r"}})"));
  EXPECT_EQ(Get("/v1/resolve?env=local&namespace=api&project=shop").Json(),
            JSON::parse(R"({"secrets":{"API":"a b"}})"));
  EXPECT_EQ(Get("/v1/resolve?env=local&namespace=web&project=shop").status, 404);
  EXPECT_EQ(Get("/v1/resolve?env=local").status, 400);

  // The empty namespace name stands for the root scope.
  const Answer batch = Post("/v1/resolve/batch", R"({"env":"local","namespaces":["","api"],"project":"shop"})");
  EXPECT_EQ(batch.Json(), JSON::parse(R"({"results":{"":{"secrets":{"ROOT":"r"}},"api":{"secrets":{"API":"a b"}}}})"));
}

TEST_F(DevServiceHttpTest, MalformedRequestsGetPlainText400) {
  // Bad JSON, an empty body, non-objects, missing or null fields, wrong types and trailing text:
  // each must be a plain-text 400.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v1/projects", "{bad"},
      {"/v1/projects", ""},
      {"/v1/projects", "[]"},
      {"/v1/projects", "{}"},
      {"/v1/projects", R"({"slug":5})"},
      {"/v1/projects", R"({"slug":"x"} trailing)"},
      {"/v1/projects/shop/namespaces", R"({"name":"web"})"},
      {"/v1/projects/shop/configs/local/secrets", R"({"name":"K"})"},
      {"/v1/projects/shop/configs/local/secrets", R"({"name":"K","value":null})"},
      {"/v1/resolve/batch", R"({"env":"local","namespaces":"api","project":"shop"})"},
      {"/v1/resolve/batch", R"({"env":"local","namespaces":[""  ,1],"project":"shop"})"},
      {"/v1/auth/device/poll", "{}"},
      {"/v1/auth/device/poll", R"({"device_code":["x"]})"},
  };
  for (const auto& [path, body] : cases) {
    const Answer answer = Post(path, body);
    EXPECT_EQ(answer.status, 400) << path << " " << body;
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    EXPECT_FALSE(answer.body.empty());
  }
  // A malformed escape in the path fails decoding before routing.
  EXPECT_EQ(Get("/v1/projects/shop/configs/local/secrets/%zz").status, 400);
}

// Sends `request` on a fresh connection and returns the raw answer.
std::string RawExchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return answer;
}

// Without the pre-routing hook, httplib would wait for a body here and the single recv would time
// out.
TEST_F(DevServiceHttpTest, PostWithoutLengthHasNoBody) {
  // The connection stays open, as curl -X POST leaves it; the answer must not wait for a body.
  const std::string answer =
      RawExchange(service_.Port(), "POST /v1/auth/device/start HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
}

// Needs a worker pool and a listen backlog large enough for 50 simultaneous connections.
TEST_F(DevServiceHttpTest, FiftyConcurrentClientsAllGetTheirOwnAnswers) {
  constexpr int kClients = 50;
  // Each thread writes only its own slot, so no locking is needed.
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string name = "K" + std::to_string(i);
      const std::string value = "value-" + std::to_string(i);
      const Answer set = Post("/v1/projects/shop/configs/local/secrets", JSON{{"name", name}, {"value", value}}.dump());
      const Answer get = Get("/v1/projects/shop/configs/local/secrets/" + name);
      const Answer resolved = Get("/v1/resolve?env=local&project=shop");
      if (set.status != 200 || get.body != JSON{{"value", value}}.dump() || resolved.status != 200 ||
          resolved.Json()["secrets"].value(name, "") != value) {
        failures[i] = set.body + " | " + get.body;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
  // Every client's secret landed in the same root scope: 50 in all.
  EXPECT_EQ(Get("/v1/resolve?env=local&project=shop").Json()["secrets"].size(), std::size_t{kClients});
}

// Token hashes are saved too, so the old token still works after the restart.
TEST(DevServiceState, SurvivesARestart) {
  test::TempDir dir;
  ServiceOptions options;
  options.statePath = dir.Join("state.json");
  std::string token;
  std::string namespaceId;
  {
    RunningService service(options);
    token = service.LogIn();
    service.Post("/v1/projects", R"({"name":"Shop","slug":"shop"})", token);
    namespaceId =
        service.Post("/v1/projects/shop/namespaces", R"({"name":"api","pathGlob":"api/**"})", token).Json()["id"];
    service.Post("/v1/projects/shop/configs/local/api/secrets", R"({"name":"K","value":"one"})", token);
    service.Post("/v1/projects/shop/configs/local/api/secrets", R"({"name":"K","value":"two"})", token);
    service.Post("/v1/projects/shop/configs/local/secrets", R"({"name":"GONE","value":"x"})", token);
    service.Delete("/v1/projects/shop/configs/local/secrets/GONE", token);
  }
  struct stat info {};
  ASSERT_EQ(stat(options.statePath.c_str(), &info), 0);
  // The state file is readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::EntryNames(dir.Path()), std::vector<std::string>{"state.json"});  // no temporary left

  RunningService restarted(options);
  EXPECT_EQ(restarted.Get("/v1/projects/shop/configs/local/api/secrets/K", token).Json()["value"], "two");
  EXPECT_EQ(restarted.Get("/v1/projects/shop/namespaces", token).Json()["namespaces"][0]["id"], namespaceId);
  EXPECT_EQ(restarted.Get("/v1/projects/shop/configs/local/secrets/GONE", token).status, 404);
  // The deleted secret's versions continue: it had version 1, so the new one is 2.
  EXPECT_EQ(restarted.Post("/v1/projects/shop/configs/local/secrets", R"({"name":"GONE","value":"y"})", token)
                .Json()["version"],
            2);
  EXPECT_EQ(restarted.Post("/v1/projects", R"({"name":"Shop","slug":"shop"})", token).status, 409);
}

// A file holding only whitespace is a fresh state, and each broken file is refused with the state
// path as prefix.
TEST(DevServiceState, BlankFileIsAFreshStateAndABrokenOneIsRefused) {
  test::TempDir dir;
  ServiceOptions options;
  options.statePath = dir.Join("state.json");
  WriteText(options.statePath, "\n");
  EXPECT_NO_THROW(DevService{options});

  // Unparsable text, a non-object, and fields of the wrong shape.
  for (const char* broken : {"{", "[]", R"({"projects":{}})", R"({"tokenHashes":[7]})"}) {
    WriteText(options.statePath, broken);
    try {
      DevService service(options);
      ADD_FAILURE() << "accepted " << broken;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("state file " + options.statePath + ": ", 0), 0u) << e.what();
    }
  }
}

// autoApprove approves at once, so the first poll reaches Persist, which fails because the folder
// does not exist.
TEST(DevServiceState, AFailedSaveIsNoSuccess) {
  test::TempDir dir;
  ServiceOptions options;
  options.statePath = dir.Join("missing-folder/state.json");
  // Approves without the page, so no Approve call is needed.
  options.device.autoApprove = true;
  RunningService service(options);
  const JSON grant = service.Post("/v1/auth/device/start", "").Json();
  const Answer poll = service.Post("/v1/auth/device/poll", JSON{{"device_code", grant["device_code"]}}.dump());
  EXPECT_EQ(poll.status, 500);
  // The '*' is part of the expected text, exactly as the failing save reports it.
  EXPECT_EQ(poll.body, "change applied but state not saved: open " + dir.Join("missing-folder/.state.json.tmp-*") +
                           ": no such file or directory")
      << poll.body;
}

// Without SO_REUSEPORT, binding a port already in use must fail.
TEST(DevServiceListen, APortInUseIsRefused) {
  RunningService first{ServiceOptions{}};
  DevService second{ServiceOptions{}};
  try {
    second.Listen(first.Port());
    ADD_FAILURE() << "bound a port in use";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(first.Port()));
  }
}

// A release folder is served without a token, and paths that climb out of it are not.
TEST(DevServiceRelease, ServesTheReleaseFolderWithoutToken) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.Join("release"));
  WriteText(dir.Join("release/VERSION"), "1.2.3\n");
  WriteText(dir.Join("secret.txt"), "outside");
  ServiceOptions options;
  options.releaseDir = dir.Join("release");
  RunningService service(options);

  const Answer version = service.Get("/latest/VERSION");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "1.2.3\n");
  // Both the plain and the percent-encoded ".." must fail to reach the file beside the folder.
  EXPECT_NE(service.Get("/latest/../secret.txt").status, 200);
  EXPECT_NE(service.Get("/latest/%2e%2e/secret.txt").status, 200);

  // A missing release folder makes the constructor throw.
  options.releaseDir = dir.Join("missing");
  EXPECT_THROW(DevService{options}, Error);
}

// Foreign names, an empty Host and a non-loopback address are refused on every kind of route,
// while loopback names and addresses are served.
TEST(DevServiceRequests, OnlyLoopbackHostNamesAreServed) {
  // A page that rebinds its own name to 127.0.0.1 sends that name as Host.
  test::TempDir dir;
  std::filesystem::create_directory(dir.Join("release"));
  WriteText(dir.Join("release/VERSION"), "1.2.3\n");
  ServiceOptions options;
  options.releaseDir = dir.Join("release");
  RunningService service(options);
  const std::string port = std::to_string(service.Port());
  // Each host is combined with an API route, a page, a release file and the installer.
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "evil.example",
                                                          "localhost.evil.example:" + port, "", "10.0.0.1:" + port}) {
    for (const std::string path : {"/v1/auth/device/start", "/device", "/latest/VERSION", "/install.sh"}) {
      httplib::Client client = service.Client();
      const httplib::Headers headers = {{"Host", host}};
      const Answer answer =
          Of(path.starts_with("/v1/") ? client.Post(path, headers, "", "application/json") : client.Get(path, headers));
      EXPECT_EQ(answer.status, 403) << host << path;
      EXPECT_EQ(answer.body, "only requests to a loopback host name or address are served") << host << path;
    }
  }
  // IPv4, localhost and the IPv6 loopback are all accepted.
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port}) {
    EXPECT_EQ(Of(service.Client().Get("/latest/VERSION", {{"Host", host}})).status, 200) << host;
  }
}

// A connection whose whole head takes longer than headTimeout is closed, even though each read
// arrives quickly.
TEST(DevServiceRequests, AConnectionThatSendsItsHeadTooSlowlyIsClosed) {
  ServiceOptions options;
  // With over 100 bytes sent one every 50 ms, the head would take more than 5 s, far beyond this
  // 500 ms.
  options.headTimeout = 500ms;
  RunningService service(options);
  const test::UniqueFd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(service.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // A byte every 50 ms: each read of the head is prompt, the whole head is not.
  const std::string head = "GET /device HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'x') + "\r\n\r\n";
  std::size_t sent = 0;
  std::string answer;
  bool closed = false;
  while (sent < head.size() && !closed) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
    closed = send(connection.get(), &head[sent++], 1, MSG_NOSIGNAL) != 1;
    pollfd readable{connection.get(), POLLIN, 0};
    if (!closed && poll(&readable, 1, 50) == 1) {
      char buffer[512];
      const ssize_t got = recv(connection.get(), buffer, sizeof buffer, 0);
      closed = got <= 0;
      if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // The connection must close before the head is complete, with nothing answered.
  EXPECT_TRUE(closed) << "the whole head was sent and answered: " << answer;
  EXPECT_LT(sent, head.size());
  EXPECT_EQ(answer, "");
  // A prompt client is served as before.
  EXPECT_EQ(service.Get("/device").status, 200);
}

// The installer points at this service's own /latest folder, its placeholder filled in.
TEST(DevServiceRelease, ServesTheInstallerOfItsOwnReleaseFolder) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.Join("release"));
  ServiceOptions options;
  options.releaseDir = dir.Join("release");
  RunningService service(options);

  const Answer installer = service.Get("/install.sh");
  EXPECT_EQ(installer.status, 200);
  EXPECT_THAT(installer.body, StartsWith("#!/bin/sh\n"));
  // The port in the URL is the one actually bound.
  const std::string ownFolder = "base_url='http://127.0.0.1:" + std::to_string(service.Port()) + "/latest'\n";
  EXPECT_THAT(installer.body, HasSubstr(ownFolder));
  EXPECT_THAT(installer.body, Not(HasSubstr("@VORN_RELEASE_BASE_URL@")));

  // Without a release folder the route does not exist, so the request is refused.
  RunningService withoutRelease{ServiceOptions{}};
  EXPECT_NE(withoutRelease.Get("/install.sh").status, 200);
}

// With a certificate and key, the service speaks TLS and refuses plain HTTP on that port.
TEST(DevServiceTls, ServesHttpsWithTheGivenCertificate) {
  test::TempDir dir;
  WriteSelfSignedCertificate(dir.Join("cert.pem"), dir.Join("key.pem"));
  ServiceOptions options;
  options.tlsCertPath = dir.Join("cert.pem");
  options.tlsKeyPath = dir.Join("key.pem");
  // Scheme() reflects whether TLS paths were given.
  EXPECT_STREQ(DevService{options}.Scheme(), "https");
  EXPECT_STREQ(DevService{ServiceOptions{}}.Scheme(), "http");
  RunningService service(options);

  // Verification succeeds only because the certificate is its own CA and names 127.0.0.1.
  httplib::SSLClient client("127.0.0.1", service.Port());
  client.set_ca_cert_path(options.tlsCertPath.c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  const Answer start = Of(client.Post("/v1/auth/device/start", "", "application/json"));
  EXPECT_EQ(start.status, 200) << start.body;
  EXPECT_TRUE(start.Json().contains("device_code"));

  // A plain-HTTP client on the TLS port gets no 200 answer.
  EXPECT_NE(service.Get("/device").status, 200) << "plain HTTP answered on the TLS port";
}

TEST(DevServiceTls, RefusesFilesThatAreNotAPair) {
  test::TempDir dir;
  WriteSelfSignedCertificate(dir.Join("cert.pem"), dir.Join("key.pem"));
  WriteSelfSignedCertificate(dir.Join("other-cert.pem"), dir.Join("other-key.pem"));
  // A missing certificate, a certificate with another pair's key, and the two files swapped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.Join("missing.pem"), dir.Join("key.pem")},
      {dir.Join("cert.pem"), dir.Join("other-key.pem")},
      {dir.Join("key.pem"), dir.Join("cert.pem")},
  };
  for (const auto& [cert, key] : cases) {
    ServiceOptions options;
    options.tlsCertPath = cert;
    options.tlsKeyPath = key;
    try {
      DevService service(options);
      ADD_FAILURE() << "accepted " << cert << " with " << key;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot serve TLS with certificate \"" + cert + "\" and key \"" + key +
                                           "\" (unreadable, not PEM, or not a pair)");
    }
  }
}

}  // namespace
}  // namespace vorn::devservice
