// `vorn fetch --format`: each format, read back by its real consumer, yields exactly the secrets resolved, and
// names every secret it could not carry in a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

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
#include "test/support/fake_server.h"
#include "test/support/hostile_secrets.h"

namespace vorn::test {
namespace {

using ::testing::HasSubstr;
using Vars = std::map<std::string, std::string>;

constexpr auto kConsumerTimeout = std::chrono::seconds(30);

// Runs `argv` with a small environment and returns its standard output; a failure to run fails the test.
std::string Consume(const std::vector<std::string>& argv, const std::string& home) {
  ChildOptions options;
  options.env = HomeAndPath(home);
  options.err = Piped{};
  ChildProcess child(argv, options);
  const Result r = child.Finish(DeadlineIn(kConsumerTimeout));
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// Python's json module reads the file and prints what it read as ASCII-only JSON.
Vars ReadWithPythonJSON(const std::string& file, const std::string& home) {
  const std::string out = Consume(
      {"python3", "-c",
       "import json, sys\n"
       "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
       "assert isinstance(d, dict) and all(isinstance(v, str) for v in d.values())\n"
       "sys.stdout.write(json.dumps(d))\n",
       file},
      home);
  return nlohmann::json::parse(out).get<Vars>();
}

Vars ReadWithYAMLCpp(const std::string& text) {
  const YAML::Node doc = YAML::Load(text);
  EXPECT_TRUE(doc.IsMap());
  Vars vars;
  for (const auto& entry : doc) vars[entry.first.as<std::string>()] = entry.second.as<std::string>();
  return vars;
}

// `eval "$(cat FILE)"` in `shell`, then the exported variables that the table names.
Vars EvalInShell(const std::string& shell, const std::string& file, const Vars& table, const std::string& home) {
  const std::string out = Consume({shell, "-c", "eval \"$(cat \"$1\")\" && exec env -0", "sh", file}, home);
  Vars vars;
  for (size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\0', start);
    const std::string entry = out.substr(start, end - start);
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (table.contains(name)) vars[name] = entry.substr(eq + 1);
  }
  return vars;
}

// docker run --env-file by its documented rule: one VAR=VAL per line, the value the rest of the line taken
// literally, lines beginning with '#' and blank lines ignored. Like docker, white space at the start of a line and
// a carriage return at its end are dropped, and a name holding a blank or text that is not UTF-8 fails the file.
Vars ReadDockerEnvFile(std::string_view text) {
  Vars vars;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (std::string_view rest = line; !rest.empty();) {
      const util::Rune r = util::DecodeRune(rest);
      EXPECT_FALSE(r.value == util::kInvalidRune && r.size == 1) << "not UTF-8: " << util::Quote(line);
      rest.remove_prefix(r.size);
    }
    while (!line.empty() && util::IsUnicodeSpace(util::DecodeRune(line).value)) {
      line.remove_prefix(util::DecodeRune(line).size);
    }
    if (line.empty() || line.starts_with('#')) continue;
    const size_t eq = line.find('=');
    const std::string_view name = line.substr(0, eq);
    EXPECT_FALSE(name.empty() || name.find_first_of(" \t") != std::string_view::npos) << util::Quote(line);
    EXPECT_NE(eq, std::string_view::npos) << "a name alone takes its value from the environment";
    vars[std::string(name)] = eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1));
  }
  return vars;
}

bool IsShellName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
         std::string::npos;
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

  const Vars secrets_ = HostileSecrets(/*utf8_only=*/true);
  FakeServer server_;
  Sandbox sandbox_;
};

TEST_F(FetchFormatsTest, EachFormatReadsBackExactlyThroughItsConsumer) {
  const std::string file = sandbox_.WorkPath("fetched");
  struct Case {
    std::string format;
    std::function<Vars(const std::string& text)> read;
    std::function<bool(const std::string& name, const std::string& value)> must_carry;
  };
  const auto everything = [](const std::string&, const std::string&) { return true; };
  const auto shell = [&](const std::string& name) {
    return [&, name](const std::string&) { return EvalInShell(name, file, secrets_, sandbox_.Home()); };
  };
  const auto shell_carries = [](const std::string& name, const std::string& value) {
    return IsShellName(name) && value.find('\0') == std::string::npos;
  };
  const std::vector<Case> cases = {
      // Some values no .env form carries (a leading blank with both kinds of quote); which ones is the reader's
      // business, shown where the writer is tested.
      {"dotenv", [](const std::string& text) { return envfile::Parse(text); },
       [](const std::string&, const std::string&) { return false; }},
      {"json", [&](const std::string&) { return ReadWithPythonJSON(file, sandbox_.Home()); }, everything},
      {"yaml", ReadWithYAMLCpp, everything},
      {"shell", shell("bash"), shell_carries},
      {"shell", shell("zsh"), shell_carries},
      {"shell", shell("dash"), shell_carries},
      {"docker", ReadDockerEnvFile,
       [](const std::string& name, const std::string& value) {
         return name.starts_with("V") && value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Result r = Fetch({"fetch", "--config", "dev", "--format", c.format});
    ASSERT_EQ(r.status, 0) << r.err;
    sandbox_.WriteWorkFile("fetched", r.out);

    const Vars read = c.read(r.out);
    size_t warnings = 0;
    for (const auto& [name, value] : secrets_) {
      SCOPED_TRACE(util::Quote(name));
      const auto found = read.find(name);
      if (found != read.end()) {
        EXPECT_EQ(found->second, value);
        continue;
      }
      EXPECT_FALSE(c.must_carry(name, value)) << "lost";
      EXPECT_THAT(r.err, HasSubstr("vorn: warning: secret " + util::Quote(name) + " not written to standard output: "));
      ++warnings;
    }
    EXPECT_EQ(read.size() + warnings, secrets_.size()) << "names that were never resolved";
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), warnings);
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
  const Result fan_out = Fetch({"fetch", "--format", "json"});
  EXPECT_EQ(fan_out.status, 1);
  EXPECT_EQ(fan_out.err,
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
