// `vorn fetch --format`: each format, read back by its real consumer, yields exactly the secrets resolved, and
// names every secret it could not carry in a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/envfile/parser.h"
#include "internal/util/text.h"
#include "test/e2e/harness.h"
#include "test/e2e/readers.h"
#include "test/support/fake_server.h"
#include "test/support/hostile_secrets.h"

namespace vorn::test {
namespace {

using ::testing::HasSubstr;

Vars ReadWithYAMLCpp(const std::string& text) {
  Vars vars;
  try {
    const YAML::Node doc = YAML::Load(text);
    EXPECT_TRUE(doc.IsMap());
    for (const auto& entry : doc) vars[entry.first.as<std::string>()] = entry.second.as<std::string>();
  } catch (const YAML::Exception& e) {
    ADD_FAILURE() << "yaml-cpp: " << e.what();
  }
  return vars;
}

// The hostile table, and names and values that single readers handle specially: names the shells own, a name Node
// cannot set on an object, keys past YAML's 1024-character limit for implicit keys, lines at docker's limit.
Vars TestSecrets() {
  Vars secrets = HostileSecrets(/*utf8Only=*/true);
  for (const char* name :
       {"UID",   "EUID", "PPID",   "SHELLOPTS", "BASHOPTS", "BASH_VERSINFO", "BASH_ENV",       "path",
        "fpath", "argv", "status", "LINENO",    "HISTCMD",  "USERNAME",      "PROMPT_COMMAND", "PS1",
        "PS4",   "IFS",  "ENV",    "__proto__"}) {
    secrets[name] = "v";
  }
  for (const size_t length : {1022, 1023, 1025}) secrets[std::string(length, 'K')] = "v";
  secrets["V_DOCKER_LONGEST"] = std::string(65535 - 17, 'x');
  secrets["V_DOCKER_TOO_LONG"] = std::string(65535 - 17, 'x');
  for (const char* value :
       {"abc#def", "postgres://app:p@ss#w0rd@db/app", "#first", "{\"a\": 1}", "a\rb", "\xEF\xBB\xBFx\xEF\xBB\xBF",
        "\xE2\x80\xA8x\xE2\x80\xA8", "\xE2\x80\x83x", "\xE3\x80\x80x"}) {
    secrets["V_MISREAD_ONCE_" + std::to_string(secrets.size())] = value;
  }
  return secrets;
}

bool IsShellName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// A reader of one format. A foreign one may misread what vorn writes with a warning that only vorn reads it
// exactly; vorn's own may not. `environment`: what it returns holds more than the file (a shell's or docker's
// environment), so only the table's names are compared.
struct Reader {
  std::string name;
  std::function<Vars(const std::string& file, const std::string& text)> read;
  bool foreign = true;
  bool environment = false;
};

Reader FileReader(std::string name, Vars (*read)(const std::string& file)) {
  return {std::move(name), [read](const std::string& file, const std::string&) { return read(file); }};
}

Reader Shell(const std::vector<std::string>& shell) {
  std::string name;
  for (const std::string& word : shell) name += (name.empty() ? "" : " ") + word;
  return {"eval in " + name, [shell](const std::string& file, const std::string&) { return EvalInShell(shell, file); },
          true, true};
}

// One format, the readers that read it, and which secrets it must carry without a warning.
struct FormatCase {
  std::string format;
  std::vector<Reader> readers;
  std::function<bool(const std::string& name, const std::string& value)> mustCarry;
};

std::vector<FormatCase> FormatCases() {
  const auto everything = [](const std::string&, const std::string&) { return true; };
  const auto plain = [](const std::string& name, const std::string& value) {
    return name.starts_with("V") && value.find('\0') == std::string::npos;
  };
  return {
      // Some values no .env form carries (a leading blank with both kinds of quote); which ones is the reader's
      // business, shown where the writer is tested.
      {"dotenv",
       {{"vorn", [](const std::string&, const std::string& text) { return envfile::Parse(text); }, false},
        FileReader("python-dotenv", ReadWithPythonDotenv),
        FileReader("Node dotenv", ReadWithNodeDotenv)},
       [](const std::string&, const std::string&) { return false; }},
      {"json", {FileReader("python json", ReadWithPythonJSON), FileReader("jq", ReadWithJq)}, everything},
      {"yaml",
       {FileReader("PyYAML", ReadWithPyYAML),
        FileReader("Node yaml", ReadWithNodeYAML),
        {"yaml-cpp", [](const std::string&, const std::string& text) { return ReadWithYAMLCpp(text); }}},
       everything},
      {"shell",
       {Shell({"bash"}), Shell({"bash", "--posix"}), Shell({"dash"}), Shell({"zsh"}), Shell({"busybox", "sh"}),
        Shell({"ksh"}), Shell({"mksh"})},
       [plain](const std::string& name, const std::string& value) { return IsShellName(name) && plain(name, value); }},
      {"docker",
       {{"docker --env-file", [](const std::string& file, const std::string&) { return ReadWithDocker(file); }, true,
         true}},
       [plain](const std::string& name, const std::string& value) {
         return plain(name, value) && value.find_first_of("\n\r") == std::string::npos &&
                name.size() + 1 + value.size() <= 65535;
       }},
  };
}

// A logged-in repository of project acme with one namespace, whose every scope resolves to the hostile table.
class FetchFormatsTest : public ::testing::Test {
 protected:
  FetchFormatsTest() {
    sandbox_.Login(server_.BaseURL());
    sandbox_.Repo("acme", "dev", "repo");
    server_.On("GET", "/v1/projects/acme/namespaces",
               Reply(200, R"({"namespaces":[{"id":"1","name":"web","pathGlob":"apps/web/**"}]})"));
    server_.On("GET", "/v1/resolve", Reply(200, nlohmann::json{{"secrets", secrets_}}.dump()));
  }

  Result Fetch(const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = "repo";
    return sandbox_.Run(args, options);
  }

  bool AskedForSecrets() const {
    for (const RecordedRequest& r : server_.Requests()) {
      if (r.path.starts_with("/v1/resolve")) return true;
    }
    return false;
  }

  // `read` holds every written secret as it was resolved, but those only vorn reads exactly where `reader` is
  // foreign, and, from a reader of a file, nothing else.
  void ExpectReadBack(const Reader& reader, const Vars& read, const std::map<std::string, bool>& vornOnly) const {
    size_t misread = 0;
    for (const auto& [name, onlyVorn] : vornOnly) {
      if (onlyVorn && reader.foreign) continue;
      const auto found = read.find(name);
      if (found == read.end() || found->second != secrets_.at(name)) {
        ADD_FAILURE() << util::Quote(name) << " is read as "
                      << (found == read.end() ? std::string("nothing") : util::Quote(found->second).substr(0, 200))
                      << ", written without a warning as " << util::Quote(secrets_.at(name)).substr(0, 200);
        if (++misread == 10) break;
      }
    }
    if (!reader.environment) {
      for (const auto& [name, value] : read) {
        EXPECT_TRUE(vornOnly.contains(name)) << util::Quote(name) << " appeared";
      }
    }
  }

  const Vars secrets_ = TestSecrets();
  FakeServer server_;
  Sandbox sandbox_;
};

// Each format, read by the real programs that read it, yields exactly the secrets written; each secret left out, or
// written in a form some reader reads differently, has its warning.
TEST_F(FetchFormatsTest, EachFormatReadsBackExactlyThroughItsRealReaders) {
  const std::string file = sandbox_.WorkPath("fetched");
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.format);
    const Result r = Fetch({"fetch", "--config", "dev", "--format", c.format});
    ASSERT_EQ(r.status, 0) << r.err;
    sandbox_.WriteWorkFile("fetched", r.out);
    const auto warned = [&](const std::string& name, const std::string& how) {
      return r.err.find("vorn: warning: secret " + util::Quote(name) + how) != std::string::npos;
    };

    size_t written = 0, warnings = 0;
    std::map<std::string, bool> vornOnly;  // the written secrets, and whether only vorn's reader reads them exactly
    for (const auto& [name, value] : secrets_) {
      if (warned(name, " not written to standard output: ")) {
        EXPECT_FALSE(c.mustCarry(name, value)) << util::Quote(name) << " lost";
        ++warnings;
        continue;
      }
      vornOnly[name] = warned(name, " written to standard output in a form only vorn reads exactly: ");
      warnings += vornOnly[name];
      ++written;
    }
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), warnings) << r.err;

    for (const Reader& reader : c.readers) {
      SCOPED_TRACE(reader.name);
      ExpectReadBack(reader, reader.read(file, r.out), vornOnly);
    }
  }
}

TEST_F(FetchFormatsTest, WritesAFileOfAnyFormatWithTheUsualReport) {
  server_.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{"K":"it's"}})"));

  const Result r = Fetch({"fetch", "-n", "", "--format", "shell", "-o", "k.sh"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vorn: wrote 1 secrets to k.sh (acme / dev)\n");
  EXPECT_EQ(ReadText(sandbox_.WorkPath("repo/k.sh")), "export K='it'\\''s'\n");
  EXPECT_EQ(FileMode(sandbox_.WorkPath("repo/k.sh")), 0600);
}

TEST_F(FetchFormatsTest, FanOutAndUnknownFormatsFailBeforeAnySecretIsRequested) {
  const Result fanOut = Fetch({"fetch", "--format", "json"});
  EXPECT_EQ(fanOut.status, 1);
  EXPECT_EQ(fanOut.err,
            "--format needs a single scope: the repo-root fan-out writes .env files only; pass -n (-n \"\" for the "
            "root scope) or --config\n");

  const Result unknown = Fetch({"fetch", "--format", "xml"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "invalid argument \"xml\" for \"--format\" flag: use dotenv, json, yaml, shell or docker\n");
  EXPECT_FALSE(AskedForSecrets());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.WorkPath("repo/.env")));

  const Result help = Fetch({"fetch", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--format"));
}

}  // namespace
}  // namespace vorn::test
