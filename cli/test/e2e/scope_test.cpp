// How a command finds its project, namespace and environment: the order of the failures, the namespace flag, the
// environment chain and the namespace cache under HOME, seen through `secrets list`.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

// The two endpoints that scope resolution may call before the command's own request. Calls() lists
// each as "GET path".
constexpr char kNamespacesPath[] = "/v1/projects/shop/namespaces";
constexpr char kStagesPath[] = "/v1/projects/shop/stages";
constexpr char kNamespaces[] = R"({"namespaces":[{"id":"n1","name":"web","pathGlob":"apps/web/**"},)"
                               R"({"id":"n2","name":"worker","pathGlob":"apps/worker/**"}]})";

// The secrets list path for an env and an optional namespace. SecretsPath("dev","web") gives
// /v1/projects/shop/configs/dev/web/secrets, and an empty ns drops the segment.
std::string SecretsPath(const std::string& env, const std::string& ns = "") {
  return "/v1/projects/shop/configs/" + env + (ns.empty() ? "" : "/" + ns) + "/secrets";
}

// A logged-in user of project shop whose service knows the namespaces web and worker and holds no secrets.
struct World {
  // Writes no vorn.yaml; each test calls Repo itself. SetDefault answers any request without its
  // own route with an empty secrets list, so every secrets list succeeds without per-path setup.
  World() {
    sandbox.Login(server.BaseURL());
    server.On("GET", kNamespacesPath, Reply(200, kNamespaces));
    server.SetDefault([](const RecordedRequest&) { return Reply(200, R"({"secrets":[]})"); });
  }
  FakeServer server;
  Sandbox sandbox;
};

// Each row stops at a later step: login, vorn.yaml, its project field, the namespace list, the
// namespace check, the stage list, and an empty stage list. The calls show which requests came
// before the failure, which proves the order.
TEST(ScopeTest, FailuresComeInResolutionOrder) {
  struct Case {
    std::string name;
    bool loggedIn;
    // The vorn.yaml text; absent means no file is written.
    std::optional<std::string> repoYAML;
    // The replies for the namespace list and the stage list.
    Reply namespaces, stages;
    std::vector<std::string> flags;
    std::string err;
    // The requests expected before the failure, in order.
    std::vector<std::string> calls;
  };
  const Reply ok(200, kNamespaces);
  const std::string listNamespaces = std::string("GET ") + kNamespacesPath;
  const std::string listStages = std::string("GET ") + kStagesPath;
  // The root scope flag -n "" still fetches the namespace list. An unknown or wrongly cased
  // namespace fails before any stage lookup. The stage list is fetched only when vorn.yaml has no
  // defaultEnv.
  const std::vector<Case> cases = {
      {"not logged in outside a repository", false, std::nullopt, ok, {}, {}, "not logged in (run `vorn login`)\n", {}},
      {"no vorn.yaml", true, std::nullopt, ok, {}, {}, "no vorn.yaml found (run `vorn init`)\n", {}},
      {"no project", true, "defaultEnv: dev\n", ok, {}, {}, "vorn.yaml is missing required field `project:`\n", {}},
      {"namespace list fails",
       true,
       "project: shop\ndefaultEnv: dev\n",
       Reply(500, "boom"),
       {},
       {},
       "list namespaces: api 500: boom\n",
       {listNamespaces}},
      {"root scope flag still loads the namespaces",
       true,
       "project: shop\ndefaultEnv: dev\n",
       Reply(502, "gone"),
       {},
       {"-n", ""},
       "list namespaces: api 502: gone\n",
       {listNamespaces}},
      {"unregistered namespace, before any stage lookup",
       true,
       "project: shop\n",
       ok,
       {},
       {"-n", "api"},
       "namespace \"api\" not registered for project \"shop\"\n",
       {listNamespaces}},
      {"namespace names are case-sensitive",
       true,
       "project: shop\ndefaultEnv: dev\n",
       ok,
       {},
       {"-n", "Web"},
       "namespace \"Web\" not registered for project \"shop\"\n",
       {listNamespaces}},
      {"stage list fails",
       true,
       "project: shop\n",
       ok,
       Reply(503, "down"),
       {},
       "resolve default env: api 503: down\n",
       {listNamespaces, listStages}},
      {"no stages",
       true,
       "project: shop\n",
       ok,
       Reply(200, R"({"stages":[]})"),
       {},
       "project has no stages declared\n",
       {listNamespaces, listStages}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and sandbox for each row instead of World, since login and the namespace
    // reply vary by row.
    FakeServer server;
    Sandbox sandbox;
    if (c.loggedIn) sandbox.Login(server.BaseURL());
    if (c.repoYAML) sandbox.WriteWorkFile("vorn.yaml", *c.repoYAML);
    server.On("GET", kNamespacesPath, c.namespaces);
    // Stages are registered even for rows that must not reach them; the calls check catches any
    // request that is made.
    server.On("GET", kStagesPath, c.stages);
    std::vector<std::string> args = {"secrets", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const Result r = sandbox.Run(args);
    // Every failure exits with 1 and prints nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server.Calls(), c.calls);
  }
}

// The namespace comes from -n or --namespace, or else from the working directory matched against
// each pathGlob.
TEST(ScopeTest, NamespaceFollowsTheFlagOrTheWorkingDirectory) {
  struct Case {
    std::string cwd;
    std::vector<std::string> flags;
    std::string ns;
  };
  const std::vector<Case> cases = {
      {"apps/web/src", {}, "web"},        {"docs", {}, ""},
      {"apps/web", {"-n", ""}, ""},  // the root scope, although the folder belongs to web
      {"apps/web", {"--namespace="}, ""}, {"", {"-n", "worker"}, "worker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + " " + (c.flags.empty() ? "" : c.flags.front()));
    World world;
    world.sandbox.Repo("shop", "dev");
    world.sandbox.WriteWorkFile(c.cwd + "/.keep", "");
    std::vector<std::string> args = {"secrets", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    RunOptions options;
    options.cwd = c.cwd;
    const Result r = world.sandbox.Run(args, options);
    EXPECT_EQ(r.status, 0);
    // Both the scope header and "(no secrets)" go to stderr. The header is "# shop/dev" with "/ns"
    // appended for a namespace.
    EXPECT_EQ(r.err, "# shop/dev" + (c.ns.empty() ? "" : "/" + c.ns) + "\n(no secrets)\n");
    // The namespace list is fetched even when the flag names the namespace.
    EXPECT_EQ(world.server.Calls(),
              (std::vector<std::string>{std::string("GET ") + kNamespacesPath, "GET " + SecretsPath("dev", c.ns)}));
  }
}

// The env comes from -e, then VORN_ENV, then vorn.yaml's defaultEnv, then the stage list. An empty
// flag or variable counts as unset.
TEST(ScopeTest, EnvironmentChain) {
  struct Case {
    std::string name;
    std::string defaultEnv;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    std::optional<std::string> stages;  // absent: the stage list must not be asked for
    std::string want;
    // Whether the first-stage warning is expected.
    bool warned;
  };
  // defaultEnv nosuch is used without asking the stages. With no defaultEnv, a stage named exactly
  // local wins even as a variant. Otherwise the first stage in list order is taken: "Local" does
  // not match, since case counts, and the first stage is taken even when it is a variant.
  const std::vector<Case> cases = {
      {"flag first", "fromyaml", {{"VORN_ENV", "fromvar"}}, {"-e", "fromflag"}, {}, "fromflag", false},
      {"then VORN_ENV", "fromyaml", {{"VORN_ENV", "fromvar"}}, {}, {}, "fromvar", false},
      {"empty flag counts as unset", "fromyaml", {{"VORN_ENV", "fromvar"}}, {"-e", ""}, {}, "fromvar", false},
      {"then defaultEnv", "fromyaml", {{"VORN_ENV", ""}}, {"--env="}, {}, "fromyaml", false},
      {"defaultEnv is not checked against the stages", "nosuch", {}, {}, {}, "nosuch", false},
      {"local among the stages, as a variant",
       "",
       {},
       {},
       R"({"stages":[{"id":"s1","name":"dev","position":0},)"
       R"({"id":"s2","name":"local","position":1,"parentStageId":"s1"}]})",
       "local",
       false},
      {"first stage otherwise",
       "",
       {},
       {},
       R"({"stages":[{"id":"s1","name":"dev"},{"id":"s2","name":"prod"},{"id":"s3","name":"Local"}]})",
       "dev",
       true},
      {"first stage even when it is a variant",
       "",
       {},
       {},
       R"({"stages":[{"id":"s2","name":"dev-alice","parentStageId":"s1"},{"id":"s1","name":"dev"}]})",
       "dev-alice",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // An empty c.defaultEnv leaves the choice to the stage list.
    world.sandbox.Repo("shop", c.defaultEnv);
    // Only rows with stages register the endpoint. The expected calls include a stage request only
    // for those rows.
    if (c.stages) world.server.On("GET", kStagesPath, Reply(200, *c.stages));
    std::vector<std::string> args = {"secrets", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    RunOptions options;
    options.env = c.env;
    const Result r = world.sandbox.Run(args, options);
    EXPECT_EQ(r.status, 0);
    // For example, for "dev": warning: no default env set; using "dev" (first stage).
    const std::string warning = c.warned ? "warning: no default env set; using \"" + c.want + "\" (first stage)\n" : "";
    EXPECT_EQ(r.err, warning + "# shop/" + c.want + "\n(no secrets)\n");
    // Expected: the namespaces, then the stages if the row has them, then the secrets of the
    // chosen env at the root.
    std::vector<std::string> calls = {std::string("GET ") + kNamespacesPath};
    if (c.stages) calls.push_back(std::string("GET ") + kStagesPath);
    calls.push_back("GET " + SecretsPath(c.want));
    EXPECT_EQ(world.server.Calls(), calls);
  }
}

// The first run writes the cache, a second run reuses it, and a stale copy is refreshed but still
// used when the service fails.
TEST(ScopeTest, NamespaceCacheIsWrittenReusedAndFallenBackOn) {
  World world;
  world.sandbox.Repo("shop", "dev");
  world.sandbox.WriteWorkFile("apps/web/.keep", "");
  const std::string cacheDir = world.sandbox.Home() + "/.vorn/cache";
  const std::string cacheFile = cacheDir + "/namespaces-shop.json";
  RunOptions inWeb;
  inWeb.cwd = "apps/web";

  // before and after bracket the run, so fetched_at, in Unix seconds, must fall between them.
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(world.sandbox.Run({"secrets", "list"}, inWeb).status, 0);
  const std::int64_t after = std::time(nullptr);
  const std::string written = ReadText(cacheFile);
  std::smatch stamp;
  // Captures the number after "fetched_at":. The streamed text prints the whole file when the
  // match fails.
  ASSERT_TRUE(std::regex_search(written, stamp, std::regex(R"("fetched_at": (\d+),)"))) << written;
  const std::int64_t fetchedAt = std::stoll(stamp[1]);
  EXPECT_GE(fetchedAt, before);
  EXPECT_LE(fetchedAt, after);
  // The exact file: two-space indented JSON, fetched_at then namespaces, no trailing newline, with
  // the entries copied from the service's answer.
  EXPECT_EQ(written, "{\n  \"fetched_at\": " + std::to_string(fetchedAt) +
                         ",\n  \"namespaces\": [\n    {\n      \"id\": \"n1\",\n      \"name\": \"web\",\n      "
                         "\"pathGlob\": \"apps/web/**\"\n    },\n    {\n      \"id\": \"n2\",\n      \"name\": "
                         "\"worker\",\n      \"pathGlob\": \"apps/worker/**\"\n    }\n  ]\n}");
  // The file is 0600 and its directory 0700.
  EXPECT_EQ(FileMode(cacheFile), 0600);
  EXPECT_EQ(FileMode(cacheDir), 0700);

  // A fresh copy spares the namespace request.
  world.server.ClearRequests();
  // Right after the first run the copy is fresh, so only the secrets request goes out.
  const Result cached = world.sandbox.Run({"secrets", "list"}, inWeb);
  EXPECT_EQ(cached.err, "# shop/dev/web\n(no secrets)\n");
  EXPECT_EQ(world.server.Calls(), std::vector<std::string>{"GET " + SecretsPath("dev", "web")});

  // A stale copy is asked past, and still serves when the service fails.
  const std::string stale = R"({"fetched_at": )" + std::to_string(before - 301) +
                            R"(, "namespaces": [{"name": "old", "pathGlob": "apps/**"}]})";
  std::ofstream(cacheFile) << stale;
  // Replaces the namespace route with a failure.
  world.server.On("GET", kNamespacesPath, Reply(500, "boom"));
  world.server.ClearRequests();
  const Result fallback = world.sandbox.Run({"secrets", "list"}, inWeb);
  EXPECT_EQ(fallback.status, 0);
  // The warning carries the service's error, and the scope still comes from the stale entry.
  EXPECT_EQ(fallback.err, "warning: using stale namespace cache (api 500: boom)\n# shop/dev/old\n(no secrets)\n");
  EXPECT_EQ(world.server.Calls(),
            (std::vector<std::string>{std::string("GET ") + kNamespacesPath, "GET " + SecretsPath("dev", "old")}));
  // A failed fetch leaves the cache file untouched.
  EXPECT_EQ(ReadText(cacheFile), stale);
}

}  // namespace
}  // namespace vorn::test
