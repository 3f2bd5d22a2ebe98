// The project-level commands: `namespaces`, `stages list`, `init` and `configs list`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test/e2e/manage_fixture.h"

namespace vorn::test {
namespace {

// One run of a command that succeeds: the service's answer, what is printed and the calls it makes.
struct Case {
  std::string label;
  std::vector<std::string> args;
  std::string answer;
  std::string out;
  std::vector<std::string> calls;
};

class ProjectTest : public ManageTest {
 protected:
  // Runs each case with `path` answering GET with the case's answer; nothing may go to standard error.
  void RunCases(const std::string& path, const std::vector<Case>& cases, const std::string& cwd = "") {
    for (const Case& c : cases) {
      server.On("GET", path, Reply(200, c.answer));
      Result r = Run(c.args, cwd);
      EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.label;
      EXPECT_EQ(r.err, "") << c.label;
      EXPECT_EQ(TakeCalls(), c.calls) << c.label;
    }
  }

  std::string CachePath() const { return sandbox.Home() + "/.vorn/cache/namespaces-shop.json"; }
};

constexpr char kNamespacesPath[] = "/v1/projects/shop/namespaces";
const std::string kListNamespaces = std::string("GET ") + kNamespacesPath;

TEST_F(ProjectTest, NamespacesListComesFromTheService) {
  const char two[] = R"({"namespaces":[{"id":"n2","name":"web","pathGlob":"apps/<web>/**"},)"
                     R"({"id":"n1","name":"api","pathGlob":"services/api/**"}]})";
  RunCases(kNamespacesPath,
           {
               {"text", {"namespaces", "list"}, two, "web\tapps/<web>/**\napi\tservices/api/**\n", {kListNamespaces}},
               {"json",
                {"namespaces", "list", "--json"},
                two,
                "{\n"
                "  \"namespaces\": [\n"
                "    {\n"
                "      \"id\": \"n2\",\n"
                "      \"name\": \"web\",\n"
                "      \"pathGlob\": \"apps/\\u003cweb\\u003e/**\"\n"
                "    },\n"
                "    {\n"
                "      \"id\": \"n1\",\n"
                "      \"name\": \"api\",\n"
                "      \"pathGlob\": \"services/api/**\"\n"
                "    }\n"
                "  ]\n"
                "}\n",
                {kListNamespaces}},
               {"none", {"namespaces", "list"}, R"({"namespaces":[]})", "(no namespaces)\n", {kListNamespaces}},
               {"none as json",
                {"namespaces", "list", "--json"},
                R"({"other":1})",
                "{\n  \"namespaces\": []\n}\n",
                {kListNamespaces}},
               {"null as json",
                {"namespaces", "list", "--json"},
                R"({"namespaces":null})",
                "{\n  \"namespaces\": []\n}\n",
                {kListNamespaces}},
           });
}

// Each call goes to the service: a fresh cached copy is neither used nor rewritten, and none is created.
TEST_F(ProjectTest, NamespacesCommandsNeverTouchTheCache) {
  server.On("GET", kNamespacesPath, Reply(200, R"({"namespaces":[{"id":"n1","name":"api","pathGlob":"api/**"}]})"));
  server.On("POST", kNamespacesPath, Reply(201, R"({"id":"n2","name":"web","pathGlob":"web/**"})"));
  server.On("DELETE", std::string(kNamespacesPath) + "/n1", Reply(204));

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"namespaces", "list"}, {"namespaces", "add", "web"}, {"namespaces", "rm", "api"}}) {
    EXPECT_EQ(Run(args).status, 0) << args[1];
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.Home() + "/.vorn/cache")) << "no cache created";

  const std::string cached =
      R"({"fetched_at":99999999999,"namespaces":[{"id":"c1","name":"cached","pathGlob":"c/**"}]})";
  std::filesystem::create_directories(sandbox.Home() + "/.vorn/cache");
  std::ofstream(CachePath()) << cached;
  server.ClearRequests();
  Result list = Run({"namespaces", "list"});
  EXPECT_EQ(list.out, "api\tapi/**\n");
  Result rm = Run({"namespaces", "rm", "api"});
  EXPECT_EQ(rm.out, "removed api\n");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{kListNamespaces, kListNamespaces,
                                                   std::string("DELETE ") + kNamespacesPath + "/n1"}));
  EXPECT_EQ(ReadText(CachePath()), cached);
}

TEST_F(ProjectTest, NamespacesAddSendsTheGlobAndConfirmsTheServicesAnswer) {
  struct AddCase {
    std::string label;
    std::vector<std::string> args;
    std::string sent;    // the request body
    std::string answer;  // the created namespace as the service returns it
    std::string out;
  };
  const std::vector<AddCase> cases = {
      {"default glob",
       {"add", "api"},
       R"({"name":"api","pathGlob":"api/**"})",
       R"({"id":"n1","name":"api","pathGlob":"api/**"})",
       "registered api -> api/**\n"},
      {"empty --path is the default",
       {"add", "api", "--path", ""},
       R"({"name":"api","pathGlob":"api/**"})",
       R"({"id":"n1","name":"api","pathGlob":"api/**"})",
       "registered api -> api/**\n"},
      {"explicit glob unchanged",
       {"add", "api", "--path", "services/api/**"},
       R"({"name":"api","pathGlob":"services/api/**"})",
       R"({"id":"n1","name":"api","pathGlob":"services/api/**"})",
       "registered api -> services/api/**\n"},
      {"no local validation",
       {"add", "../A<b>", "--path=/abs/../x"},
       R"({"name":"../A\u003cb\u003e","pathGlob":"/abs/../x"})",
       R"({"id":"n1","name":"../A<b>","pathGlob":"/abs/../x"})",
       "registered ../A<b> -> /abs/../x\n"},
      {"confirmation from the answer",
       {"add", "api"},
       R"({"name":"api","pathGlob":"api/**"})",
       R"({"id":"n1","name":"api-v2","pathGlob":"normalised/**"})",
       "registered api-v2 -> normalised/**\n"},
  };
  for (const AddCase& c : cases) {
    server.On("POST", kNamespacesPath, Reply(201, c.answer));
    std::vector<std::string> args = {"namespaces"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{std::string("POST ") + kNamespacesPath + " " + c.sent}) << c.label;
  }
}

TEST_F(ProjectTest, NamespacesRmDeletesTheFirstExactMatch) {
  server.On("GET", kNamespacesPath,
            Reply(200, R"({"namespaces":[{"id":"n0","name":"API","pathGlob":"x/**"},)"
                       R"({"id":"n/1","name":"api","pathGlob":"a/**"},{"id":"n2","name":"api","pathGlob":"b/**"},)"
                       R"({"id":"","name":"noid","pathGlob":"c/**"},{"id":"n9","name":"noid","pathGlob":"d/**"}]})"));
  server.On("DELETE", std::string(kNamespacesPath) + "/n%2F1", Reply(204));

  std::filesystem::create_directories(sandbox.WorkPath("sub/dir"));
  Result r = Run({"namespaces", "rm", "api"}, "sub/dir");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed api\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{kListNamespaces, std::string("DELETE ") + kNamespacesPath + "/n%2F1"}));

  for (const std::string name : {"ghost", "Api", "noid", ""}) {
    ExpectFailure(Run({"namespaces", "rm", name}), "no namespace named \"" + name + "\"\n", name);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{kListNamespaces}) << name;
  }
}

TEST_F(ProjectTest, NamespacesFailures) {
  server.On("POST", kNamespacesPath, Reply(409, "namespace exists"));
  server.On("GET", kNamespacesPath, Reply(200, R"({"namespaces":{"id":"n1"}})"));
  struct FailCase {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> calls;
  };
  const std::vector<FailCase> cases = {
      {{"namespaces", "add", "api"},
       "api 409: namespace exists\n",
       {std::string("POST ") + kNamespacesPath + R"( {"name":"api","pathGlob":"api/**"})"}},
      {{"namespaces", "list"},
       "json: cannot decode object into field \"namespaces\" of type array\n",
       {kListNamespaces}},
      {{"namespaces", "rm", "api"},
       "json: cannot decode object into field \"namespaces\" of type array\n",
       {kListNamespaces}},
      {{"namespaces", "add"}, "accepts 1 arg(s), received 0\n", {}},
      {{"namespaces", "add", "a", "b"}, "accepts 1 arg(s), received 2\n", {}},
      {{"namespaces", "rm", "a", "b"}, "accepts 1 arg(s), received 2\n", {}},
  };
  for (const FailCase& c : cases) {
    ExpectFailure(Run(c.args), c.err, c.args[1]);
    EXPECT_EQ(TakeCalls(), c.calls) << c.args[1];
  }

  std::filesystem::remove(sandbox.WorkPath("vorn.yaml"));
  ExpectFailure(Run({"namespaces", "list"}), "no vorn.yaml found (run `vorn init`)\n", "no repo");
  std::filesystem::remove(sandbox.Home() + "/.vorn/credentials");
  ExpectFailure(Run({"namespaces", "add", "api"}), "not logged in (run `vorn login`)\n", "logged out");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
}

TEST_F(ProjectTest, StagesListIsAnOutline) {
  const std::string path = "/v1/projects/shop/stages";
  const std::vector<std::string> listed = {"GET " + path};
  std::filesystem::create_directories(sandbox.WorkPath("sub"));
  RunCases(path,
           {
               {"none", {"stages", "list"}, R"({"stages":[]})", "(no stages)\n", listed},
               {"none as json", {"stages", "list", "--json"}, "{}", "{\n  \"stages\": []\n}\n", listed},
               {"service order, not position",
                {"stages", "list", "extra", "words"},
                R"({"stages":[{"id":"1","name":"local","position":3},{"id":"2","name":"staging","position":1},)"
                R"({"id":"3","name":"production","position":2,"parentStageId":null}]})",
                "local\nstaging\nproduction\n",
                listed},
               {"variants under their parent wherever they stand",
                {"stages", "list"},
                R"({"stages":[{"id":"eu","name":"production-eu","parentStageId":"p"},)"
                R"({"id":"p","name":"production"},{"id":"l","name":"local"},)"
                R"({"id":"us","name":"production-us","parentStageId":"p"}]})",
                "production\n  production-eu\n  production-us\nlocal\n",
                listed},
               {"variant of a variant and unknown parents stand alone",
                {"stages", "list"},
                R"({"stages":[{"id":"p","name":"prod"},{"id":"v","name":"prod-eu","parentStageId":"p"},)"
                R"({"id":"vv","name":"prod-eu-1","parentStageId":"v"},)"
                R"({"id":"x","name":"orphan","parentStageId":"gone"},)"
                R"({"id":"e","name":"empty-parent","parentStageId":""}]})",
                "prod\n  prod-eu\nprod-eu-1\norphan\nempty-parent\n",
                listed},
               {"json outline",
                {"stages", "list", "--json"},
                R"({"stages":[{"id":"eu","name":"prod-eu","position":2,"parentStageId":"p"},)"
                R"({"id":"p","name":"prod","position":1},{"id":"o","name":"o<rphan>","parentStageId":"eu"}]})",
                "{\n"
                "  \"stages\": [\n"
                "    {\n"
                "      \"id\": \"p\",\n"
                "      \"name\": \"prod\",\n"
                "      \"variants\": [\n"
                "        {\n"
                "          \"id\": \"eu\",\n"
                "          \"name\": \"prod-eu\"\n"
                "        }\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"id\": \"o\",\n"
                "      \"name\": \"o\\u003crphan\\u003e\",\n"
                "      \"variants\": []\n"
                "    }\n"
                "  ]\n"
                "}\n",
                listed},
           },
           "sub");
}

TEST_F(ProjectTest, StagesListFailures) {
  const std::string path = "/v1/projects/shop/stages";
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply(200, R"({"stages":[{"id":"p","name":"prod","position":"first"}]})"),
       "json: cannot decode string into field \"position\" of type int64\n"},
      {Reply(200, R"({"stages":[{"id":"p","name":"prod","parentStageId":7}]})"),
       "json: cannot decode number into field \"parentStageId\" of type string\n"},
      {Reply(200, R"(["prod"])"), "json: cannot decode array into response (want an object)\n"},
      {Reply(503, "maintenance\n"), "api 503: maintenance\n\n"},
  };
  for (const auto& [reply, err] : cases) {
    server.On("GET", path, reply);
    ExpectFailure(Run({"stages", "list", "--json"}), err, reply.body);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"GET " + path}) << reply.body;
  }
}

TEST_F(ProjectTest, InitRegistersTheProjectAndWritesVornYaml) {
  struct InitCase {
    std::string label;
    std::vector<std::string> args;
    int status;  // the service's answer to the project creation
    std::string sent;
    std::string file;
  };
  const std::vector<InitCase> cases = {
      {"defaults",
       {"init", "--project", "shop"},
       201,
       R"({"name":"shop","slug":"shop"})",
       "project: shop\ndefaultEnv: local\n"},
      {"name and env",
       {"init", "--project", "shop", "--name", "Shop & Co", "--env", "dev", "extra"},
       200,
       R"({"name":"Shop \u0026 Co","slug":"shop"})",
       "project: shop\ndefaultEnv: dev\n"},
      {"empty env omits the line",
       {"init", "--project", "shop", "--env", ""},
       201,
       R"({"name":"shop","slug":"shop"})",
       "project: shop\n"},
      {"existing project accepted",
       {"init", "--project", "shop"},
       409,
       R"({"name":"shop","slug":"shop"})",
       "project: shop\ndefaultEnv: local\n"},
  };
  int n = 0;
  for (const InitCase& c : cases) {
    const std::string folder = "repo" + std::to_string(n++);
    std::filesystem::create_directories(sandbox.WorkPath(folder));
    server.On("POST", "/v1/projects", Reply(c.status, c.status == 409 ? "project exists" : "{}"));
    Result r = Run(c.args, folder);
    const std::string path = sandbox.WorkPath(folder + "/vorn.yaml");
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    EXPECT_EQ(r.out, "wrote " + path + "\nmanage namespaces with `vorn namespaces add <name>`.\n") << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(ReadText(path), c.file) << c.label;
    EXPECT_EQ(FileMode(path), 0644) << c.label;
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"POST /v1/projects " + c.sent}) << c.label;
  }
}

TEST_F(ProjectTest, InitChecksTheFileThenTheProjectThenTheLogin) {
  server.On("POST", "/v1/projects", Reply(500, "boom"));
  std::filesystem::create_directories(sandbox.WorkPath("fresh"));
  const std::string existing = "project: shop\ndefaultEnv: dev\n";
  ExpectFailure(Run({"init"}), "vorn.yaml already exists\n", "existing file wins");
  ExpectFailure(Run({"init", "--project", "other"}), "vorn.yaml already exists\n", "existing file");
  ExpectFailure(Run({"init", "--project", "other"}, "fresh"), "create project: api 500: boom\n", "500");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{R"(POST /v1/projects {"name":"other","slug":"other"})"});

  std::filesystem::remove(sandbox.Home() + "/.vorn/credentials");
  ExpectFailure(Run({"init"}, "fresh"), "--project is required\n", "project before login");
  ExpectFailure(Run({"init", "--project", "other", "--env", ""}, "fresh"), "not logged in (run `vorn login`)\n",
                "login");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
  EXPECT_EQ(ReadText(sandbox.WorkPath("vorn.yaml")), existing);
  EXPECT_FALSE(std::filesystem::exists(sandbox.WorkPath("fresh/vorn.yaml")));
}

TEST_F(ProjectTest, InitNeverReplacesAFileThatAppearedMeanwhile) {
  // Another init (or the user) writes vorn.yaml while the project is being created.
  std::filesystem::create_directories(sandbox.WorkPath("racing"));
  const std::string path = sandbox.WorkPath("racing/vorn.yaml");
  server.On("POST", "/v1/projects", [&](const RecordedRequest&) {
    sandbox.WriteWorkFile("racing/vorn.yaml", "project: theirs\n");
    return Reply(201);
  });
  ExpectFailure(Run({"init", "--project", "shop"}, "racing"), "vorn.yaml already exists\n", "appeared meanwhile");
  EXPECT_EQ(ReadText(path), "project: theirs\n");

  // A dangling link counts as there: nothing is written through it.
  server.On("POST", "/v1/projects", Reply(201));
  std::filesystem::create_directories(sandbox.WorkPath("linked"));
  std::filesystem::create_symlink(sandbox.WorkPath("missing"), sandbox.WorkPath("linked/vorn.yaml"));
  ExpectFailure(Run({"init", "--project", "shop"}, "linked"), "vorn.yaml already exists\n", "dangling link");
  EXPECT_FALSE(std::filesystem::exists(sandbox.WorkPath("missing")));
}

TEST_F(ProjectTest, InitWritesValuesThatReadBackAsGiven) {
  server.On("POST", "/v1/projects", Reply(201));
  std::filesystem::create_directories(sandbox.WorkPath("quoted"));
  Result r = Run({"init", "--project", "shop: #1", "--env", "yes"}, "quoted");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(sandbox.WorkPath("quoted/vorn.yaml")), "project: \"shop: #1\"\ndefaultEnv: \"yes\"\n");

  std::filesystem::create_directories(sandbox.WorkPath("binary"));
  ExpectFailure(Run({"init", "--project", "shop\xff"}, "binary"),
                "--project is not valid UTF-8, which vorn.yaml cannot hold\n", "not UTF-8");
  EXPECT_FALSE(std::filesystem::exists(sandbox.WorkPath("binary/vorn.yaml")));
}

TEST_F(ProjectTest, ConfigsListShowsEachScope) {
  const std::string path = "/v1/projects/shop/configs";
  const std::vector<std::string> listed = {"GET " + path};
  const char two[] =
      R"({"configs":[{"id":"c1","env":"local","namespace":null},{"id":"c2","env":"local","namespace":"api"},)"
      R"({"id":"c3","env":"prod"}]})";
  const std::string twoJSON =
      "{\n"
      "  \"configs\": [\n"
      "    {\n      \"id\": \"c1\",\n      \"env\": \"local\",\n      \"namespace\": null\n    },\n"
      "    {\n      \"id\": \"c2\",\n      \"env\": \"local\",\n      \"namespace\": \"api\"\n    },\n"
      "    {\n      \"id\": \"c3\",\n      \"env\": \"prod\",\n      \"namespace\": null\n    }\n"
      "  ]\n"
      "}\n";
  const std::vector<Case> cases = {
      {"text", {"configs", "list", "extra"}, two, "local\t(root)\nlocal\tapi\nprod\t(root)\n", listed},
      {"json", {"configs", "list", "--json"}, two, twoJSON, listed},
      {"none", {"configs", "list"}, R"({"configs":[]})", "", listed},
      {"none as json", {"configs", "list", "--json"}, R"({"configs":null})", "{\n  \"configs\": []\n}\n", listed},
  };
  RunCases(path, cases);
  sandbox.WriteWorkFile("services/api/deep/.keep", "");
  RunCases(path, cases, "services/api/deep");
  EXPECT_FALSE(std::filesystem::exists(CachePath()));
}

TEST_F(ProjectTest, ConfigsListFailures) {
  const std::string path = "/v1/projects/shop/configs";
  server.On("GET", path, Reply(200, R"({"configs":[{"id":"c1","env":"local","namespace":["api"]}]})"));
  ExpectFailure(Run({"configs", "list"}), "json: cannot decode array into field \"namespace\" of type string\n",
                "wrong shape");
  server.On("GET", path, Reply(401, "token expired"));
  ExpectFailure(Run({"configs", "list", "--json"}), "api 401: token expired\n", "401");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"GET " + path, "GET " + path}));

  sandbox.Repo("", "", "nested");
  ExpectFailure(Run({"configs", "list"}, "nested"), "vorn.yaml is missing required field `project:`\n", "no project");
  std::filesystem::remove(sandbox.Home() + "/.vorn/credentials");
  ExpectFailure(Run({"configs", "list"}, "nested"), "not logged in (run `vorn login`)\n", "logged out");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::test
