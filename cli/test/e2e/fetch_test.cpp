// `vorn fetch`: the automatic mode with its fan-out from the repository root, single scopes, the explicit mode with
// its token chain, and the failures, each checked on the files, the streams and the requests the service saw.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/envfile/parser.h"
#include "internal/util/text.h"
#include "test/e2e/harness.h"
#include "test/support/fake_server.h"
#include "test/support/hostile_secrets.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kBatchPath[] = "/v1/resolve/batch";
constexpr char kResolvePath[] = "/v1/resolve";
// Where the explicit mode asks a metadata server for a token; tests point GCE_METADATA_HOST at the
// fake server so that it serves this path.
constexpr char kMetadataPath[] = "/computeMetadata/v1/instance/service-accounts/default/identity";

// The namespaces of the usual example: two plain folders and one glob that names no single folder.
constexpr char kExampleNamespaces[] = R"([{"id":"1","name":"web","pathGlob":"apps/web/**"},)"
                                      R"({"id":"2","name":"api","pathGlob":"services/api/**"},)"
                                      R"({"id":"3","name":"tools","pathGlob":"tools/*"}])";

// Compared whole against standard error, so a change of wording must be made here too.
constexpr char kConflict[] =
    "--out conflicts with repo-root fan-out; cd into a namespace, pass -n, or run with --out only after picking a "
    "single scope\n";

// Secrets of a single scope, with one value that needs quoting.
constexpr char kScopeSecrets[] = R"({"secrets":{"B":"two words","A":"1"}})";
// kScopeSecrets as .env: names sorted, so A comes before B though B was served first, and only the
// value with a blank is quoted.
constexpr char kScopeDotenv[] = "A=1\nB=\"two words\"\n";

// A logged-in sandbox whose repository of project acme (default env dev) lives in the folder "repo" of the work
// tree, so that the folder "ci" beside it lies outside any repository.
class FetchTest : public ::testing::Test {
 protected:
  // savedUmask_ is declared before server_ and sandbox_, so the mask is set before either is
  // built; the destructor restores it because the mask belongs to the whole process.
  FetchTest() : savedUmask_(::umask(022)) {  // the modes checked below assume the usual umask
    sandbox_.Login(server_.BaseURL());
    sandbox_.Repo("acme", "dev", "repo");
    fs::create_directories(sandbox_.WorkPath("ci"));
    // Expected messages are built from root_, so it is the canonical path, with any link in the
    // work path resolved.
    root_ = fs::canonical(sandbox_.WorkPath("repo")).string();
  }
  ~FetchTest() override { ::umask(savedUmask_); }

  // Wraps the list in the {"namespaces": ...} object that the project's namespace listing returns.
  void ServeNamespaces(const std::string& list) {
    server_.On("GET", "/v1/projects/acme/namespaces", Reply(200, R"({"namespaces":)" + list + "}"));
  }
  // Writes the text as given, truncating, so a test can plant credentials that are not JSON.
  void SetCredentials(const std::string& text) const {
    std::ofstream(sandbox_.Home() + "/.vorn/credentials", std::ios::trunc) << text;
  }
  void RemoveCredentials() const { fs::remove(sandbox_.Home() + "/.vorn/credentials"); }

  // cwd is relative to the sandbox's work tree, as in "repo/apps/web" or "ci".
  Result RunIn(const std::string& cwd, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) const {
    RunOptions options;
    options.cwd = cwd;
    options.env = env;
    return sandbox_.Run(args, options);
  }

  // Absolute path inside the repository.
  std::string InRepo(const std::string& relative) const { return root_ + "/" + relative; }

  // The requests for secrets (single or batch), leaving out namespace listings and metadata.
  std::vector<RecordedRequest> SecretRequests() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : server_.Requests()) {
      // Whole paths compare because the query is recorded apart; namespace listings and metadata
      // requests stay out so counts show secret fetches only.
      if (r.path == kResolvePath || r.path == kBatchPath) found.push_back(r);
    }
    return found;
  }

  mode_t savedUmask_;
  FakeServer server_;
  Sandbox sandbox_;
  std::string root_;
};

TEST_F(FetchTest, FanOutFromTheRootWritesOneFilePerFolderFromOneBatch) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("POST", kBatchPath,
             Reply(200, R"({"results":{"":{"secrets":{"ROOT":"r"}},)"
                        R"("web":{"secrets":{"B":"say \"hi\"","A":"1"}},)"
                        R"("api":{"secrets":{"K":"$HOME/x"}}}})"));
  // An older, longer file shows the root file is truncated rather than overwritten from its start;
  // its mode 0644 is checked below.
  sandbox_.WriteWorkFile("repo/.env", "OLD=a much longer text than the new one\n");
  fs::permissions(InRepo(".env"), fs::perms(0644));

  Result r = RunIn("repo", {"fetch"});

  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing goes to standard output when files are written; the reports go to standard error.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vorn: skipping namespace \"tools\" (path glob \"tools/*\" is not a clean folder pattern)\n"
            "vorn: writing 3 .env files for env=dev\n"
            "vorn: wrote 1 secrets to " +
                InRepo(".env") +
                " (acme / dev)\n"
                "vorn: wrote 2 secrets to " +
                InRepo("apps/web/.env") +
                " (acme / dev/web)\n"
                "vorn: wrote 1 secrets to " +
                InRepo("services/api/.env") + " (acme / dev/api)\n");
  const std::vector<RecordedRequest> requests = SecretRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kBatchPath);
  EXPECT_EQ(requests[0].query, "");
  // One batch for all targets; its keys come sorted, and the namespaces keep the list's order with
  // the root scope first.
  EXPECT_EQ(requests[0].body, R"({"env":"dev","namespaces":["","web","api"],"project":"acme"})");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok");

  EXPECT_EQ(ReadText(InRepo(".env")), "ROOT=r\n");
  // The classic double quotes would lose the last quote and expand $HOME when read back: single quotes keep both.
  EXPECT_EQ(ReadText(InRepo("apps/web/.env")), "A=1\nB='say \"hi\"'\n");
  EXPECT_EQ(ReadText(InRepo("services/api/.env")), "K='$HOME/x'\n");
  EXPECT_EQ(FileMode(InRepo(".env")), 0644);  // rewritten in place
  // New files get 0600 and new folders 0755, that is 0777 with the fixture's umask 022 taken off.
  for (const char* file : {"apps/web/.env", "services/api/.env"}) EXPECT_EQ(FileMode(InRepo(file)), 0600) << file;
  for (const char* dir : {"apps", "apps/web", "services", "services/api"}) {
    EXPECT_EQ(FileMode(InRepo(dir)), 0755) << dir;
  }
  // The skipped namespace gets no folder.
  EXPECT_FALSE(fs::exists(InRepo("tools")));
}

TEST_F(FetchTest, FanOutWritesEveryTargetWhateverTheBatchHolds) {
  // api is missing from the answer and web maps to null: both still get their (empty) file. The first api names
  // no folder and must not hide the second one. The namespace "dot" maps to the root folder itself, so its file
  // replaces the root scope's, which is written first.
  ServeNamespaces(R"([{"name":"web","pathGlob":"apps/web/**"},{"name":"api","pathGlob":" tools/* "},)"
                  R"({"name":"api","pathGlob":" services/api/** "},{"name":"dot","pathGlob":"./**"}])");
  // E has an empty value, which comes back as a bare E= line.
  server_.On("POST", kBatchPath,
             Reply(200, R"({"results":{"":{"secrets":{"ROOT":"r"}},"web":null,"dot":{"secrets":{"D":"d","E":""}}}})"));

  Result r = RunIn("repo", {"fetch"});

  EXPECT_EQ(r.status, 0) << r.err;
  // Four targets are reported though two share the root path: the count is of targets, not of
  // distinct files.
  EXPECT_EQ(r.err,
            "vorn: skipping namespace \"api\" (path glob \" tools/* \" is not a clean folder pattern)\n"
            "vorn: writing 4 .env files for env=dev\n"
            "vorn: wrote 1 secrets to " +
                InRepo(".env") +
                " (acme / dev)\n"
                "vorn: wrote 0 secrets to " +
                InRepo("apps/web/.env") +
                " (acme / dev/web)\n"
                "vorn: wrote 0 secrets to " +
                InRepo("services/api/.env") +
                " (acme / dev/api)\n"
                "vorn: wrote 2 secrets to " +
                InRepo(".env") + " (acme / dev/dot)\n");
  ASSERT_EQ(SecretRequests().size(), 1u);
  EXPECT_EQ(SecretRequests()[0].body, R"({"env":"dev","namespaces":["","web","api","dot"],"project":"acme"})");
  EXPECT_EQ(ReadText(InRepo(".env")), "D=d\nE=\n");
  for (const char* file : {"apps/web/.env", "services/api/.env"}) {
    EXPECT_TRUE(fs::exists(InRepo(file))) << file;
    EXPECT_EQ(ReadText(InRepo(file)), "") << file;
  }
}

TEST_F(FetchTest, FanOutStopsAtTheFirstFolderOrFileError) {
  struct Case {
    std::string name;
    std::string blocker;  // a file that stands where the fan-out needs a folder, or a folder where it needs a file
    bool blockerIsDir;
    std::string err;  // after the report of the root file
  };
  // {R} stands for root_, known only at run time and substituted below. A file named apps breaks
  // creating the web folder; a folder at apps/web/.env breaks opening that file.
  const std::vector<Case> cases = {
      {"folder", "apps", false, "create dir for {R}/apps/web/.env: mkdir {R}/apps: not a directory\n"},
      {"file", "apps/web/.env", true, "write {R}/apps/web/.env: open {R}/apps/web/.env: is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a repository with neither the root .env nor apps, so one case's
    // leftovers cannot block the next.
    fs::remove_all(InRepo("apps"));
    fs::remove(InRepo(".env"));
    if (c.blockerIsDir) {
      fs::create_directories(InRepo(c.blocker));
    } else {
      sandbox_.WriteWorkFile("repo/" + c.blocker, "");
    }
    ServeNamespaces(kExampleNamespaces);
    // web is absent from the answer but is still a target, so the failure hits while writing web,
    // after the root file and before api.
    server_.On("POST", kBatchPath, Reply(200, R"({"results":{"":{"secrets":{"R":"1"}},"api":{"secrets":{"A":"1"}}}})"));

    Result r = RunIn("repo", {"fetch"});

    std::string err = c.err;
    for (size_t at; (at = err.find("{R}")) != std::string::npos;) err.replace(at, 3, root_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vorn: skipping namespace \"tools\" (path glob \"tools/*\" is not a clean folder pattern)\n"
              "vorn: writing 3 .env files for env=dev\n"
              "vorn: wrote 1 secrets to " +
                  InRepo(".env") + " (acme / dev)\n" + err);
    EXPECT_EQ(ReadText(InRepo(".env")), "R=1\n");  // written before the failure, and left as written
    EXPECT_FALSE(fs::exists(InRepo("services")));  // the later target is not touched
  }
}

TEST_F(FetchTest, FailedBatchWritesNothing) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("POST", kBatchPath, Reply(500, "boom"));

  Result r = RunIn("repo", {"fetch"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vorn: skipping namespace \"tools\" (path glob \"tools/*\" is not a clean folder pattern)\n"
            "vorn: writing 3 .env files for env=dev\n"
            "resolve batch acme: api 500: boom\n");
  EXPECT_EQ(SecretRequests().size(), 1u);  // no retry
  // Nothing is written until the batch answers, so its failure leaves no file and no folder.
  EXPECT_FALSE(fs::exists(InRepo(".env")));
  EXPECT_FALSE(fs::exists(InRepo("apps")));
}

TEST_F(FetchTest, OutConflictsWithFanOutBeforeAnySecretIsRequested) {
  ServeNamespaces(kExampleNamespaces);
  Result r = RunIn("repo", {"fetch", "-o", "x.env"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kConflict);
  // Only secret requests are checked, so a namespace listing before the conflict is allowed.
  EXPECT_TRUE(SecretRequests().empty());
  EXPECT_FALSE(fs::exists(InRepo("x.env")));
}

TEST_F(FetchTest, SingleScopeInAutomaticMode) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string cwd;         // inside the repository
    std::string namespaces;  // the project's list
    std::string query;       // of the one resolve request
    std::string file;        // written inside the repository; "" when the secrets go to standard output
    std::string scope;       // env and namespace as the report line shows them
  };
  // The keys of each expected query come in alphabetical order; the root scope sends no namespace
  // at all.
  const std::string queryWeb = "env=dev&namespace=web&project=acme";
  const std::string queryRoot = "env=dev&project=acme";
  // A folder below no glob takes the root scope, a namespace with no clean folder writes at the
  // root, and -o - or an empty -o sends the secrets to standard output instead of a file.
  const std::vector<Case> cases = {
      {"below a namespace folder", {"fetch"}, "apps/web/src", kExampleNamespaces, queryWeb, "apps/web/.env", "dev/web"},
      {"folder of no namespace", {"fetch"}, "docs", kExampleNamespaces, queryRoot, ".env", "dev"},
      {"-n web at the root", {"fetch", "-n", "web"}, "", kExampleNamespaces, queryWeb, "apps/web/.env", "dev/web"},
      {"-n \"\" at the root", {"fetch", "-n", ""}, "", kExampleNamespaces, queryRoot, ".env", "dev"},
      {"-n \"\" below a namespace folder",
       {"fetch", "-n", ""},
       "apps/web",
       kExampleNamespaces,
       queryRoot,
       ".env",
       "dev"},
      {"-n tools, no clean folder",
       {"fetch", "-n", "tools"},
       "apps/web",
       kExampleNamespaces,
       "env=dev&namespace=tools&project=acme",
       ".env",
       "dev/tools"},
      {"-e overrides the env",
       {"fetch", "-e", "prod"},
       "apps/web",
       kExampleNamespaces,
       "env=prod&namespace=web&project=acme",
       "apps/web/.env",
       "prod/web"},
      {"root of a project without namespaces", {"fetch"}, "", "[]", queryRoot, ".env", "dev"},
      {"-o -", {"fetch", "-o", "-"}, "apps/web", kExampleNamespaces, queryWeb, "", ""},
      {"-o \"\"", {"fetch", "-o", ""}, "apps/web", kExampleNamespaces, queryWeb, "", ""},
      {"--out=- with -n at the root", {"fetch", "--out=-", "-n", ""}, "", kExampleNamespaces, queryRoot, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(InRepo("apps"));
    fs::remove(InRepo(".env"));
    fs::create_directories(InRepo(c.cwd));
    // Made again after the removal above so that the web folder exists, since a single scope never
    // creates its namespace folder.
    fs::create_directories(InRepo("apps/web/src"));
    // Cleared so that the single-request check below counts only this case's requests.
    server_.ClearRequests();
    fs::remove_all(sandbox_.Home() + "/.vorn/cache");  // each case's namespace list must be the one served
    ServeNamespaces(c.namespaces);
    server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));

    Result r = RunIn("repo/" + c.cwd, c.args);

    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<RecordedRequest> requests = SecretRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kResolvePath);
    EXPECT_EQ(requests[0].query, c.query);
    if (c.file.empty()) {
      EXPECT_EQ(r.out, kScopeDotenv);
      EXPECT_EQ(r.err, "");
      // Printing must not leave a file at the namespace's usual place.
      EXPECT_FALSE(fs::exists(InRepo("apps/web/.env")));
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vorn: wrote 2 secrets to " + InRepo(c.file) + " (acme / " + c.scope + ")\n");
      EXPECT_EQ(ReadText(InRepo(c.file)), kScopeDotenv);
      // The files of a single scope are new here and get 0600 as well.
      EXPECT_EQ(FileMode(InRepo(c.file)), 0600);
    }
  }
}

TEST_F(FetchTest, SingleScopeDoesNotCreateTheNamespaceFolder) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));

  Result r = RunIn("repo", {"fetch", "-n", "api"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The file is opened in a folder that does not exist, and the open fails instead of creating
  // services/api.
  EXPECT_EQ(r.err, "open " + InRepo("services/api/.env") + ": no such file or directory\n");
  EXPECT_FALSE(fs::exists(InRepo("services")));
}

TEST_F(FetchTest, ExplicitConfigInsideARepositoryPrintsTheRootScope) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));
  fs::create_directories(InRepo("apps/web"));

  // The namespace folder plays no part: the config names the root scope, the project comes from vorn.yaml.
  Result r = RunIn("repo/apps/web", {"fetch", "--config", "dev", "-n", "web", "-e", "prod"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kScopeDotenv);
  EXPECT_EQ(r.err, "");
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);  // no namespace list either
  EXPECT_EQ(requests[0].path, kResolvePath);
  // -n web and -e prod have no effect: the env comes from the config, the project from vorn.yaml.
  EXPECT_EQ(requests[0].query, "env=dev&project=acme");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok");
}

TEST_F(FetchTest, ExplicitModeTakesTheTokenFromTheFirstSourceThatHasOne) {
  const std::string server = server_.BaseURL();
  const std::string dead = "http://127.0.0.1:1";  // nothing listens there
  // The fake server doubles as the metadata server.
  const std::string metadataHost = "127.0.0.1:" + std::to_string(server_.Port());
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> credentials;  // no file when absent
    std::string bearer;
  };
  // Sources by precedence: VORN_TOKEN before the stored login, and that before the metadata
  // server. An invalid credentials file beside VORN_TOKEN shows the file is not read; an api_url
  // at the dead port shows VORN_API_URL decides the address.
  const std::vector<Case> cases = {
      {"VORN_TOKEN, the stored login is not even read",
       {{"VORN_TOKEN", "ci-token"}, {"VORN_API_URL", server}},
       "{not json",
       "ci-token"},
      {"stored login with its api_url", {}, R"({"api_url":")" + server + R"(","access_token":"stored"})", "stored"},
      {"stored login, VORN_API_URL wins over its api_url",
       {{"VORN_API_URL", server}},
       R"({"api_url":")" + dead + R"(","access_token":"stored"})",
       "stored"},
      {"metadata server", {{"VORN_API_URL", server}, {"GCE_METADATA_HOST", metadataHost}}, std::nullopt, "meta-token"},
  };
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));
  server_.On("GET", kMetadataPath, Reply(200, "meta-token"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // Removed so that each case's file is checked as that case wrote it.
    fs::remove(sandbox_.WorkPath("ci/.env"));
    if (c.credentials) {
      SetCredentials(*c.credentials);
    } else {
      RemoveCredentials();
    }

    // --project with --config selects the explicit mode from ci, outside any repository; web.dev
    // is read as namespace web and env dev, as the query checked below shows.
    Result r = RunIn("ci", {"fetch", "--project", "acme", "--config", "web.dev", "-o", ".env"}, c.env);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: wrote 2 secrets to .env (acme / dev/web)\n");
    EXPECT_EQ(ReadText(sandbox_.WorkPath("ci/.env")), kScopeDotenv);
    const std::vector<RecordedRequest> requests = SecretRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "env=dev&namespace=web&project=acme");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + c.bearer);

    // Only the metadata case makes a second request, the token fetch, and it makes it first.
    const bool fromMetadata = c.bearer == "meta-token";
    EXPECT_EQ(server_.Requests().size(), fromMetadata ? 2u : 1u);
    if (fromMetadata) {
      const RecordedRequest tokenRequest = server_.Requests()[0];
      EXPECT_EQ(tokenRequest.method, "GET");
      EXPECT_EQ(tokenRequest.path, kMetadataPath);
      EXPECT_EQ(tokenRequest.query, "audience=" + std::string("http%3A%2F%2F127.0.0.1%3A") +
                                        std::to_string(server_.Port()) + "%2F&format=full");
      EXPECT_EQ(tokenRequest.Header("Metadata-Flavor"), "Google");
      // The token request carries no bearer of its own.
      EXPECT_EQ(tokenRequest.Header("Authorization"), std::nullopt);
    }
  }
}

TEST_F(FetchTest, ExplicitModeFailures) {
  SetCredentials("{not json");
  // The exact message for broken credentials comes from a run of another command, and only its
  // start is pinned, so the case below can compare it whole whatever detail the JSON parser adds.
  const std::string invalidCredentials = RunIn("repo", {"secrets", "list"}).err;
  ASSERT_EQ(invalidCredentials.rfind("invalid JSON", 0), 0u) << invalidCredentials;

  const std::string metadataHost = "127.0.0.1:" + std::to_string(server_.Port());
  const std::string noConfig = "--config is required (passed with --project, or alone when vorn.yaml is present)\n";
  const std::string noProject = "--project is required (no vorn.yaml found to infer it from)\n";
  // A vorn.yaml that does not parse and one without a project both give the same missing-project
  // error as no vorn.yaml at all.
  sandbox_.WriteWorkFile("broken/vorn.yaml", "project: [unclosed\n");
  sandbox_.WriteWorkFile("projectless/vorn.yaml", "defaultEnv: dev\n");
  // kStored writes a fresh login, kInvalid a credentials file that is not JSON, and kNone leaves
  // no file.
  enum class Login { kStored, kNone, kInvalid };
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    Login login;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"fetch", "--project", "acme"}, "repo", Login::kStored, noConfig},
      {{"fetch", "--project", "acme", "--config", ""}, "repo", Login::kStored, noConfig},
      {{"fetch", "--config", "dev"}, "ci", Login::kStored, noProject},
      {{"fetch", "--config", "dev"}, "broken", Login::kStored, noProject},
      {{"fetch", "--config", "dev"}, "projectless", Login::kStored, noProject},
      {{"fetch", "--project", "acme", "--config", "dev"}, "ci", Login::kInvalid, invalidCredentials},
      {{"fetch", "--project", "acme", "--config", "dev"},
       "ci",
       Login::kNone,
       "no VORN_TOKEN, no cached login, and metadata fetch failed: metadata server: 404\n"},
      // An empty --config does not select the explicit mode: the automatic one asks for a login first.
      {{"fetch", "--config", ""}, "ci", Login::kNone, "not logged in (run `vorn login`)\n"},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the expected message labels each one.
    SCOPED_TRACE(c.err);
    server_.ClearRequests();
    // Restored per case because the kInvalid and kNone cases change the stored login.
    if (c.login == Login::kStored) sandbox_.Login(server_.BaseURL());
    if (c.login == Login::kInvalid) SetCredentials("{not json");
    if (c.login == Login::kNone) RemoveCredentials();

    // Every case gets a working API address and metadata host; no metadata route is set here, so
    // the kNone case ends with a 404.
    Result r = RunIn(c.cwd, c.args, {{"VORN_API_URL", server_.BaseURL()}, {"GCE_METADATA_HOST", metadataHost}});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Each failure is found before any secret is asked for.
    EXPECT_TRUE(SecretRequests().empty());
  }
}

TEST_F(FetchTest, SecretsThatCannotBeWrittenToStandardOutputFailTheCommand) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));
  fs::create_directories(InRepo("apps/web"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string cwd;
  };
  const std::vector<Case> cases = {
      {"automatic mode", {"fetch", "-o", "-"}, "repo/apps/web"},
      {"explicit mode", {"fetch", "--config", "dev"}, "repo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.cwd = c.cwd;
    {
      // Every write to /dev/full fails with ENOSPC.
      options.stdoutTo = File{"/dev/full"};
      Result r = sandbox_.Run(c.args, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "write /dev/stdout: no space left on device\n");
    }
    {
      // A pipe whose read end is closed before the run makes the write fail with EPIPE; status 1
      // and the message show vorn reports it rather than being ended by the signal.
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
      readEnd.Close();  // nobody will ever read what vorn writes
      options.stdoutTo = Fd{writeEnd.get()};
      Result r = sandbox_.Run(c.args, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "write /dev/stdout: broken pipe\n");
    }
  }
}

// A booby-trapped repository: whatever vorn places in it must stay in it, and no link may take a secret elsewhere.
TEST_F(FetchTest, FanOutNeverWritesThroughALinkOrOutOfTheRepository) {
  // Canonical, as vorn prints the resolved target in the leads-outside message.
  const std::string outside = fs::canonical(sandbox_.WorkPath("ci")).string();
  struct Case {
    std::string name;
    std::string link, target;  // a symbolic link planted in the repository, and what it points at
    std::string err;           // after the root file's report; "" when the fan-out succeeds
  };
  // Targets are relative to the link's folder: from apps/web, ../../../ci climbs past repo to the
  // work tree and into ci. The last case shows that a link within the repository is followed.
  const std::vector<Case> cases = {
      {".env links to a file outside", "apps/web/.env", "../../../ci/bashrc",
       "write {R}/apps/web/.env: open {R}/apps/web/.env: is a symbolic link\n"},
      {".env links to a file not made yet", "apps/web/.env", "../../../ci/new",
       "write {R}/apps/web/.env: open {R}/apps/web/.env: is a symbolic link\n"},
      {"folder links out of the repository", "apps", "../ci",
       "create dir for {R}/apps/web/.env: {R}/apps leads outside {R} (to " + outside + ")\n"},
      {"folder links inside the repository", "apps", "real-apps", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(InRepo("apps"));
    fs::remove_all(InRepo("real-apps"));
    fs::remove_all(InRepo("services"));
    fs::create_directories(InRepo("real-apps/web"));
    fs::create_directories(fs::path(InRepo(c.link)).parent_path());
    // Rewritten per case so the content check below holds for this case alone.
    sandbox_.WriteWorkFile("ci/bashrc", "precious\n");
    fs::create_symlink(c.target, InRepo(c.link));
    ServeNamespaces(kExampleNamespaces);
    server_.On("POST", kBatchPath, Reply(200, R"({"results":{"":{"secrets":{"R":"1"}},"web":{"secrets":{"W":"s"}}}})"));

    Result r = RunIn("repo", {"fetch"});

    std::string err = c.err;
    for (size_t at; (at = err.find("{R}")) != std::string::npos;) err.replace(at, 3, root_);
    const std::string head =
        "vorn: skipping namespace \"tools\" (path glob \"tools/*\" is not a clean folder pattern)\n"
        "vorn: writing 3 .env files for env=dev\n"
        "vorn: wrote 1 secrets to " +
        InRepo(".env") + " (acme / dev)\n";
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadText(InRepo("real-apps/web/.env")), "W=s\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, head + err);
    }
    // ci keeps only bashrc: nothing is made through the dangling ci/new link or through apps
    // pointing at ci.
    EXPECT_EQ(EntryNames(outside), std::vector<std::string>{"bashrc"});
    EXPECT_EQ(ReadText(outside + "/bashrc"), "precious\n");
  }
}

TEST_F(FetchTest, SingleScopeWritesNoLinkItChoseButFollowsTheOutPathGiven) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));
  fs::create_directories(InRepo("apps/web"));
  sandbox_.WriteWorkFile("ci/bashrc", "precious\n");
  // Here the path is vorn's own choice, not one the user named, so writing through the link is
  // refused.
  fs::create_symlink("../../../ci/bashrc", InRepo("apps/web/.env"));

  Result r = RunIn("repo/apps/web", {"fetch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open " + InRepo("apps/web/.env") + ": is a symbolic link\n");
  EXPECT_EQ(ReadText(sandbox_.WorkPath("ci/bashrc")), "precious\n");

  fs::remove(InRepo("apps/web/.env"));
  // The link is replaced by a FIFO: the same refusal must reject anything but a regular file.
  ASSERT_EQ(::mkfifo(InRepo("apps/web/.env").c_str(), 0600), 0);
  r = RunIn("repo/apps/web", {"fetch"});  // no waiting for a reader that never comes
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open " + InRepo("apps/web/.env") + ": not a regular file\n");

  // A path the user names is the user's choice, links and all.
  r = RunIn("repo/apps/web", {"fetch", "-o", "../../../ci/bashrc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(sandbox_.WorkPath("ci/bashrc")), kScopeDotenv);

  fs::remove_all(InRepo("apps"));
  fs::create_directories(sandbox_.WorkPath("ci/web"));
  fs::create_symlink("../ci", InRepo("apps"));
  // -n web with apps linking out: the single scope checks its folder the way the fan-out does.
  r = RunIn("repo", {"fetch", "-n", "web"});
  EXPECT_EQ(r.status, 1);
  // The message names the link, the repository root and the canonical place the link reaches.
  EXPECT_EQ(r.err, InRepo("apps") + " leads outside " + root_ + " (to " +
                       fs::canonical(sandbox_.WorkPath("ci")).string() + ")\n");
  EXPECT_FALSE(fs::exists(sandbox_.WorkPath("ci/web/.env")));
}

// The namespace folder swapped with a link out of the repository, back and forth, while fetch writes into it: no run
// may write outside, whatever moment the swap hits. A check of the path followed by a write of it loses this race.
TEST_F(FetchTest, AFolderSwappedForALinkCannotLeadTheWriteOut) {
  ServeNamespaces(kExampleNamespaces);
  server_.On("GET", kResolvePath, Reply(200, kScopeSecrets));
  fs::create_directories(InRepo("apps/web"));
  // From apps, ../../ci is the work tree's ci, so whenever the swap leaves this link at apps/web,
  // a write there would land in ci.
  fs::create_symlink("../../ci", InRepo("apps/swap"));
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const std::string a = InRepo("apps/web"), b = InRepo("apps/swap");
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  // Up to 40 runs, stopping early once ci/.env appears; their results are not checked because a
  // run may meet the link and fail.
  for (int run = 0; run < 40 && !fs::exists(sandbox_.WorkPath("ci/.env")); ++run) RunIn("repo", {"fetch", "-n", "web"});
  stop = true;
  swapper.join();
  // ci, empty since the fixture made it, must still be empty after all runs.
  EXPECT_EQ(EntryNames(sandbox_.WorkPath("ci")), std::vector<std::string>{});
}

TEST_F(FetchTest, GlobWithAControlCharacterIsNoFolder) {
  ServeNamespaces(R"([{"name":"web","pathGlob":"okdir\u0000/x/**"},{"name":"api","pathGlob":"ok\ndir/**"}])");
  server_.On("POST", kBatchPath, Reply(200, R"({"results":{}})"));

  Result r = RunIn("repo", {"fetch"});

  EXPECT_EQ(r.status, 0) << r.err;
  // The messages escape the control characters, so the NUL shows as \x00 and the line feed as \n.
  EXPECT_EQ(r.err,
            "vorn: skipping namespace \"web\" (path glob \"okdir\\x00/x/**\" is not a clean folder pattern)\n"
            "vorn: skipping namespace \"api\" (path glob \"ok\\ndir/**\" is not a clean folder pattern)\n"
            "vorn: writing 1 .env files for env=dev\n"
            "vorn: wrote 0 secrets to " +
                InRepo(".env") + " (acme / dev)\n");
  // Only the root file beside vorn.yaml: no okdir or ok folder was made.
  EXPECT_EQ(EntryNames(root_), (std::vector<std::string>{".env", "vorn.yaml"}));
}

// What fetch writes, read by vorn's own reader, yields exactly the secrets written; the others are named in a
// warning that never shows their value.
TEST_F(FetchTest, DotenvReadsBackExactlyAndSkipsWhatCannot) {
  std::map<std::string, std::string> secrets = HostileSecrets(/*utf8Only=*/true);
  // A name with a blank after export would read back as EVIL, so it must be skipped with its
  // warning.
  secrets["export EVIL"] = "the-skipped-value";
  ServeNamespaces(kExampleNamespaces);
  server_.On("POST", kBatchPath, Reply(200, nlohmann::json{{"results", {{"web", {{"secrets", secrets}}}}}}.dump()));

  Result r = RunIn("repo", {"fetch"});

  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> read = envfile::Parse(ReadText(InRepo("apps/web/.env")));
  // Whatever did not read back counts as skipped, and each one must be named in a warning.
  std::map<std::string, std::string> skipped;
  for (const auto& [name, value] : secrets) {
    if (!read.contains(name)) skipped.insert({name, value});
  }
  // Every secret read back has exactly the value served, whatever bytes the hostile table holds.
  for (const auto& [name, value] : read) EXPECT_EQ(secrets.at(name), value) << util::Quote(name);
  EXPECT_TRUE(skipped.contains("export EVIL"));
  EXPECT_THAT(r.err, HasSubstr("vorn: warning: secret \"export EVIL\" not written to " + InRepo("apps/web/.env") +
                               ": the name would read back as \"EVIL\"\n"));
  for (const auto& [name, value] : skipped) {
    EXPECT_THAT(r.err, HasSubstr("vorn: warning: secret " + util::Quote(name) + " not written to "));
  }
  // The skipped value must never appear in standard error.
  EXPECT_THAT(r.err, Not(HasSubstr("the-skipped-value")));
  EXPECT_THAT(r.err, HasSubstr("vorn: wrote " + std::to_string(read.size()) + " secrets to " + InRepo("apps/web/.env") +
                               " (acme / dev/web)\n"));
}

}  // namespace
}  // namespace vorn::test
