/*
 * Runs real external parsers over a file and returns what each one read, so tests can compare
 * those readings with what was meant. Each public reader builds an argv: a helper script with a
 * mode, jq, a shell, or docker's CLI. It runs that argv through Run in a fresh temporary HOME,
 * parses the standard output as JSON and keeps only string values. Problems are recorded with
 * ADD_FAILURE rather than thrown, so the test goes on with an empty or partial result. The shell
 * reader splits NUL-separated env output instead, and the docker reader takes the Env list from
 * the request a fake daemon recorded.
 */
#include "test/e2e/readers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "test/support/child_process.h"
#include "test/support/fake_server.h"
#include "test/support/temp_dir.h"

namespace vorn::test {
namespace {

// Bounds how long Run waits for any one reader process to finish.
constexpr auto kReaderTimeout = std::chrono::seconds(60);
// Debian's, which the python3-dotenv and python3-yaml packages serve and docker.io installs; another python3 or
// docker may come first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDocker = "/usr/bin/docker";

// Folder holding read_python.py and read_node.js, taken from the VORN_TEST_READERS_DIR macro.
std::string ReadersDir() { return VORN_TEST_READERS_DIR; }

// Runs a reader in a fresh HOME and returns its standard output.
std::string Run(const std::vector<std::string>& argv, std::map<std::string, std::string> extraEnv = {}) {
  // The TempDir lives until Run returns, so the child sees an empty HOME and no per-user settings
  // of the reader can change what it reads.
  const TempDir home;
  ChildOptions options;
  options.env = HomeAndPath(home.Path());
  options.env->insert(extraEnv.begin(), extraEnv.end());
  // Standard error is captured so a failing reader's own message goes into the failure text.
  options.err = Piped{};
  try {
    ChildProcess child(argv, options);
    const Result r = child.Finish(DeadlineIn(kReaderTimeout));
    // argv[1] is the helper script, a flag or a subcommand, which is enough to tell the readers
    // apart. A nonzero status is recorded, but the output is still returned.
    if (r.status != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed (" << r.status << "): " << r.err;
    return r.out;
  } catch (const std::runtime_error& e) {
    // ChildProcess or Finish throws when the program cannot be started or finished. The empty
    // string returned here makes ParseJSON report a second failure for callers that parse it.
    ADD_FAILURE() << e.what() << " (scripts/bootstrap installs every reader the tests use)";
    return "";
  }
}

nlohmann::json ParseJSON(const std::string& text) {
  // With exceptions off, text that is not JSON yields a discarded value instead of throwing, so
  // one misbehaving reader fails the test without aborting it.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) ADD_FAILURE() << "a reader printed no JSON";
  return parsed;
}

// A JSON object of strings; anything else (a number, a null, a nested value) is a misreading.
Vars StringsOf(const nlohmann::json& object) {
  Vars vars;
  if (!object.is_object()) {
    // Output is cut to 200 characters to keep the failure message short.
    ADD_FAILURE() << "not a mapping: " << object.dump().substr(0, 200);
    return vars;
  }
  for (const auto& [name, value] : object.items()) {
    // A name whose value is not a string is left out, so a comparison against the expected vars
    // fails on it as well.
    if (value.is_string()) {
      vars[name] = value.get<std::string>();
    } else {
      ADD_FAILURE() << "the value of " << name << " is no string: " << value.dump().substr(0, 200);
    }
  }
  return vars;
}

// Python runs from the fixed kPython path, while node is looked up on PATH.
std::vector<std::string> Python(const std::string& mode) { return {kPython, ReadersDir() + "/read_python.py", mode}; }
std::vector<std::string> Node(const std::string& mode) { return {"node", ReadersDir() + "/read_node.js", mode}; }

std::vector<std::string> WithFile(std::vector<std::string> argv, const std::string& file) {
  argv.push_back(file);
  return argv;
}

// One NAME=VALUE entry of an environment; an entry without '=' has the empty value.
void AddEntry(Vars& vars, const std::string& entry) {
  const size_t eq = entry.find('=');
  // Only the first '=' splits, so "A=b=c" gives A mapped to "b=c". With no '=', eq is npos and
  // substr(0, npos) makes the whole entry the name. A repeated name keeps its last value.
  vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
}

std::map<std::string, std::string> NodeEnv() {
  const std::string modules = std::string(VORN_NPM_CACHE) + "/node_modules";
  if (!std::filesystem::is_directory(modules)) ADD_FAILURE() << "no " << modules << ": run scripts/bootstrap";
  // NODE_PATH lets read_node.js load its modules from the installed folder.
  return {{"NODE_PATH", modules}};
}

std::vector<DotenvReading> ReadEach(std::vector<std::string> argv, std::map<std::string, std::string> env,
                                    const std::vector<std::string>& texts) {
  const TempDir dir;
  const std::string list = dir.Join("texts.json");
  // All texts go into one JSON array file, so a single reader process reads every text.
  std::ofstream(list) << nlohmann::json(texts).dump();
  std::vector<DotenvReading> readings;
  // The reader prints a JSON array with one object per text, in the same order. Each object maps a
  // name to a string or to null.
  for (const nlohmann::json& object : ParseJSON(Run(WithFile(std::move(argv), list), std::move(env)))) {
    DotenvReading& reading = readings.emplace_back();
    for (const auto& [name, value] : object.items()) {
      // Null marks a name standing without '=', which is kept as nullopt to stay distinct from an
      // empty value.
      reading[name] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
    }
  }
  if (readings.size() != texts.size()) ADD_FAILURE() << readings.size() << " readings of " << texts.size() << " texts";
  return readings;
}

}  // namespace

Vars ReadWithPythonDotenv(const std::string& file) {
  return StringsOf(ParseJSON(Run(WithFile(Python("dotenv"), file))));
}

Vars ReadWithNodeDotenv(const std::string& file) {
  return StringsOf(ParseJSON(Run(WithFile(Node("dotenv"), file), NodeEnv())));
}

Vars ReadWithPyYAML(const std::string& file) { return StringsOf(ParseJSON(Run(WithFile(Python("yaml"), file)))); }

Vars ReadWithPythonJSON(const std::string& file) { return StringsOf(ParseJSON(Run(WithFile(Python("json"), file)))); }

Vars ReadWithNodeYAML(const std::string& file) {
  return StringsOf(ParseJSON(Run(WithFile(Node("yaml"), file), NodeEnv())));
}

Vars ReadWithJq(const std::string& file) { return StringsOf(ParseJSON(Run({"jq", "--compact-output", ".", file}))); }

Vars EvalInShell(const std::vector<std::string>& shell, const std::string& file) {
  std::vector<std::string> argv = shell;
  // In the script, $0 is "sh" and $1 is the file. eval runs the file's text, then env -0 prints
  // each exported entry ended by NUL, so values with newlines stay whole.
  argv.insert(argv.end(), {"-c", "eval \"$(cat \"$1\")\" && exec env -0", "sh", file});
  const std::string out = Run(argv);
  Vars vars;
  // For example, "A=1\0B=\0" yields A mapped to "1" and B mapped to "".
  for (size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\0', start);
    AddEntry(vars, out.substr(start, end - start));
  }
  return vars;
}

std::vector<DotenvReading> ReadEachWithPythonDotenv(const std::vector<std::string>& texts) {
  return ReadEach(Python("dotenv-each"), {}, texts);
}

std::vector<DotenvReading> ReadEachWithNodeDotenv(const std::vector<std::string>& texts) {
  return ReadEach(Node("dotenv-each"), NodeEnv(), texts);
}

Vars ReadWithDocker(const std::string& file) {
  FakeServer daemon;
  // The CLI asks which API version to speak, then posts the container's configuration.
  daemon.SetDefault([](const RecordedRequest& request) {
    // Docker's client puts an API version segment before each path, so paths are matched by their
    // ending.
    if (request.path.ends_with("/_ping")) return Reply(200, "OK", {{"Api-Version", "1.41"}, {"Ostype", "linux"}});
    if (request.path.ends_with("/containers/create")) {
      return Reply(201, R"({"Id":"0123456789ab","Warnings":[]})", {{"Content-Type", "application/json"}});
    }
    // Any other request gets a JSON error, so the CLI stops instead of waiting.
    return Reply(404, R"({"message":"not served by the test"})", {{"Content-Type", "application/json"}});
  });
  // An empty DOCKER_CONFIG folder keeps any user docker configuration out of the run.
  const TempDir config;
  // Run's output is not used. The reading comes only from the recorded create request, and the
  // image name never has to exist.
  Run({kDocker, "create", "--env-file", file, "vorn-test-image"},
      {{"DOCKER_HOST", "tcp://127.0.0.1:" + std::to_string(daemon.Port())}, {"DOCKER_CONFIG", config.Path()}});
  Vars vars;
  for (const RecordedRequest& request : daemon.Requests()) {
    if (!request.path.ends_with("/containers/create")) continue;
    const nlohmann::json env = ParseJSON(request.body)["Env"];
    // If Env is missing or not an array, an empty array is iterated, so nothing is added.
    for (const std::string entry : env.is_array() ? env : nlohmann::json::array()) AddEntry(vars, entry);
  }
  return vars;
}

}  // namespace vorn::test
