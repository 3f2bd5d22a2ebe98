// `vorn run --fallback`: the encrypted snapshot of the last resolve, written while the child runs and used only
// when the service cannot answer, or always with --fallback-only and then without a single request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/fallback/snapshot.h"
#include "internal/util/time.h"
#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Bearer token of the logged-in user; the sealed snapshot must not contain it as plain text.
constexpr char kToken[] = "token-0123456789";
constexpr char kSecret[] = "s3cr3t-value";
// The exact line, for EXPECT_EQ. The pattern below is the same text with its parentheses escaped
// for MatchesRegex.
constexpr char kResolved[] = "vorn: resolved shop / dev (1 secrets)\n";
const std::string kResolvedPattern = "vorn: resolved shop / dev \\(1 secrets\\)\n";
// Matches text such as "fallback from 2000-01-01T00:00:00Z (5s old)", a UTC time and an age in
// seconds.
const std::string kFromTime = R"(fallback from [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z \([0-9]+s old\))";
// ${FOO-unset} prints "unset" only when FOO is absent, so an empty FOO would still show as empty.
const std::vector<std::string> kPrintFoo = {"sh", "-c", R"(echo "FOO=${FOO-unset}")"};

// A user logged in (token kToken) in repository shop (default env dev) whose scope holds FOO.
struct World {
  // The namespace list answers empty, and resolve returns FOO with kSecret.
  World() {
    sandbox.Login(server.BaseURL(), kToken);
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    Serve(Reply(200, std::string(R"({"secrets":{"FOO":")") + kSecret + R"("}})"));
  }
  // Calling this again changes what resolve answers for later runs, which the outage loops rely
  // on.
  void Serve(Reply resolve) { server.On("GET", "/v1/resolve", std::move(resolve)); }
  std::string File() const { return sandbox.WorkPath("secrets.fallback"); }

  Result Run(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env = {},
             const std::vector<std::string>& child = kPrintFoo) const {
    // The "--" ends vorn's flags, so the child's arguments are never read as flags.
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("--");
    args.insert(args.end(), child.begin(), child.end());
    RunOptions options;
    options.env = env;
    return sandbox.Run(args, options);
  }

  FakeServer server;
  Sandbox sandbox;
};

TEST(RunFallbackTest, WrittenWhileTheChildRunsThenStandsInWhenTheServiceCannotAnswer) {
  World world;
  // The child waits for the file: it is written while the child runs, not before vorn ends.
  const Result first = world.Run({"--fallback", world.File()}, {},
                                 {"sh", "-c", R"(while [ ! -e secrets.fallback ]; do sleep 0.01; done; echo "$FOO")"});
  // The child ends only after the file exists, so the exit status and output here show the
  // snapshot was written before the child finished.
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, std::string(kSecret) + "\n");
  EXPECT_EQ(first.err, kResolved);
  // The snapshot is readable and writable by its owner only.
  EXPECT_EQ(FileMode(world.File()), 0600);
  const std::string sealed = ReadText(world.File());
  EXPECT_THAT(sealed, Not(HasSubstr(kSecret)));
  EXPECT_THAT(sealed, Not(HasSubstr(kToken)));
  // Only the snapshot and vorn.yaml are left in the work folder, so no temporary file remains from
  // the write.
  EXPECT_EQ(EntryNames(world.sandbox.Work()), (std::vector<std::string>{"secrets.fallback", "vorn.yaml"}));

  struct Case {
    std::string name;
    Reply resolve;
    std::string error;
  };
  // Server errors and rate limiting count as the service not answering, so the snapshot stands in
  // with a warning naming the error.
  const std::vector<Case> outages = {
      {"503", Reply(503, "down"), "api 503: down"},
      {"500", Reply(500, "oops"), "api 500: oops"},
      {"429", Reply(429, "slow down"), "api 429: slow down"},
  };
  for (const Case& c : outages) {
    SCOPED_TRACE(c.name);
    world.Serve(c.resolve);
    const Result r = world.Run({"--fallback", world.File()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "FOO=" + std::string(kSecret) + "\n");
    EXPECT_THAT(r.err, MatchesRegex("vorn: warning: " + c.error + "; using " + kFromTime + "\n" + kResolvedPattern));
    EXPECT_EQ(ReadText(world.File()), sealed);  // nothing new was resolved, so nothing is rewritten
  }

  // No answer at all: the API is a port where nobody listens.
  world.sandbox.Login("http://127.0.0.1:1", kToken);
  // VORN_FALLBACK names the file as --fallback does. Port 1 refuses the connection, so no HTTP
  // status is involved.
  const Result unreachable = world.Run({}, {{"VORN_FALLBACK", world.File()}});
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.out, "FOO=" + std::string(kSecret) + "\n");
  // The connection error text depends on the system, hence .*.
  EXPECT_THAT(unreachable.err, MatchesRegex("vorn: warning: .*; using " + kFromTime + "\n" + kResolvedPattern));
}

TEST(RunFallbackTest, TheServicesOwnWordIsNeverOverruled) {
  World world;
  // The first run writes a snapshot, so the failures below happen even though a usable snapshot
  // exists.
  ASSERT_EQ(world.Run({"--fallback", world.File()}).status, 0);
  // These answers are the service's decision, so the run fails with exit 1 and only the API error
  // is printed.
  for (const int status : {400, 401, 403, 404, 409}) {
    SCOPED_TRACE(status);
    world.Serve(Reply(status, "no"));
    const Result r = world.Run({"--fallback", world.File()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "api " + std::to_string(status) + ": no\n");
  }
  // A redirect is an answer too, even one vorn does not follow.
  for (const int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    // The Location points to another address. The error must not mention the fallback, showing the
    // snapshot was never tried.
    world.Serve(Reply(status, "", {{"Location", "http://127.0.0.2:1/elsewhere"}}));
    const Result r = world.Run({"--fallback", world.File()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("refusing to follow a redirect"));
    EXPECT_THAT(r.err, Not(HasSubstr("fallback")));
  }
}

TEST(RunFallbackTest, FallbackOnlyMakesNoRequestInEitherMode) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}).status, 0);
  // Clears the recorded requests, so the counts at the end cover only the --fallback-only runs.
  world.server.ClearRequests();

  // Automatic mode: the namespace list comes from its cache, the environment from vorn.yaml.
  const Result automatic = world.Run({"--fallback-only", "--fallback", world.File()});
  EXPECT_EQ(automatic.status, 0);
  EXPECT_EQ(automatic.out, "FOO=" + std::string(kSecret) + "\n");
  EXPECT_THAT(automatic.err, MatchesRegex("vorn: using " + kFromTime + "\n" + kResolvedPattern));

  // Explicit mode, even --once without VORN_TOKEN: nobody is asked for a token either.
  FakeServer metadata;
  // GCE_METADATA_HOST points at an empty fake server, so any attempt to get a token there would
  // show in metadata.Requests().
  const std::map<std::string, std::string> env = {{"VORN_API_URL", world.server.BaseURL()},
                                                  {"GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.Port())},
                                                  {"VORN_TOKEN", kToken}};
  // The snapshot was written with no passphrase, so it opens with the same bearer token given
  // through VORN_TOKEN.
  const Result byToken =
      world.Run({"--project", "shop", "--config", "dev", "--fallback-only", "--fallback", world.File()}, env);
  EXPECT_EQ(byToken.status, 0);
  EXPECT_EQ(byToken.out, "FOO=" + std::string(kSecret) + "\n");
  std::map<std::string, std::string> noToken = env;
  noToken.erase("VORN_TOKEN");
  // With neither a passphrase nor a token there is no key, so even --once fails with exit 1 and no
  // request is made.
  const Result once = world.Run(
      {"--once", "--project", "shop", "--config", "dev", "--fallback-only", "--fallback", world.File()}, noToken);
  EXPECT_EQ(once.status, 1);
  EXPECT_EQ(once.err, "fallback " + world.File() +
                          " not used: no key: VORN_FALLBACK_PASSPHRASE and the bearer token are both empty\n");

  EXPECT_EQ(world.server.Requests().size(), 0u);
  EXPECT_EQ(metadata.Requests().size(), 0u);
}

TEST(RunFallbackTest, AFallbackThatCannotBeTrustedLeavesTheFailureAsItWas) {
  World world;
  // Every run that writes or opens the snapshot here uses this passphrase, unless a case replaces
  // it.
  const std::map<std::string, std::string> right = {{"VORN_FALLBACK_PASSPHRASE", "right horse"}};
  ASSERT_EQ(world.Run({"--fallback", world.File()}, right).status, 0);
  const std::string sealed = ReadText(world.File());
  // An aged snapshot, as a run three days ago would have left it.
  const std::string aged = world.sandbox.WorkPath("aged.fallback");
  // The snapshot is dated three days and 60 seconds back (86400 s a day) and holds FOO=old, sealed
  // with the same passphrase.
  fallback::Write(aged, {{"shop", "dev", ""}, util::NowUnix() - 3 * 86400 - 60, {{"FOO", "old"}}},
                  {fallback::KeySource::kPassphrase, "right horse"});
  // Each case below needs the fallback, so every resolve fails with 503.
  world.Serve(Reply(503, "down"));

  struct Case {
    std::string name;
    std::string file;  // written to the fallback file first
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string why;
  };
  std::string altered = sealed;
  // Flipping one bit in the middle byte keeps the length, so the file reads as altered rather than
  // truncated.
  altered[sealed.size() / 2] ^= 0x20;
  const std::vector<Case> cases = {
      {"wrong passphrase",
       sealed,
       {},
       {{"VORN_FALLBACK_PASSPHRASE", "wrong"}},
       "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered"},
      {"no passphrase", sealed, {}, {}, "the file was written with VORN_FALLBACK_PASSPHRASE, which is not set"},
      {"altered", altered, {}, right, "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered"},
      {"truncated", sealed.substr(0, sealed.size() - 5), {}, right, "the file is truncated"},
      {"not one", "FOO=plain\n", {}, right, "not a vorn fallback file"},
      {"another scope", sealed, {"-e", "prod"}, right, "it holds shop / dev, not shop / prod"},
      {"too old",
       ReadText(aged),
       {"--fallback-max-age", "24h"},
       right,
       "its snapshot from .* \\(3d old\\) is older than --fallback-max-age 24h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's content replaces the fallback file before the run.
    world.sandbox.WriteWorkFile("secrets.fallback", c.file);
    std::vector<std::string> flags = {"--fallback", world.File()};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const Result r = world.Run(flags, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The reason the snapshot was refused comes first, then the original API error unchanged, with
    // exit 1 and no output.
    EXPECT_THAT(r.err,
                MatchesRegex("vorn: warning: fallback " + world.File() + " not used: " + c.why + "\napi 503: down\n"));
  }
  // A missing file is reported with the open error, and the API error still follows.
  std::filesystem::remove(world.File());
  EXPECT_EQ(world.Run({"--fallback", world.File()}, right).err, "vorn: warning: fallback " + world.File() +
                                                                    " not used: open " + world.File() +
                                                                    ": no such file or directory\napi 503: down\n");

  // Within the allowed age the aged snapshot serves.
  world.sandbox.WriteWorkFile("secrets.fallback", ReadText(aged));
  // A limit of 7d admits the three-day-old snapshot that the 24h limit refused.
  const Result r = world.Run({"--fallback", world.File(), "--fallback-max-age", "7d"}, right);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "FOO=old\n");
  EXPECT_THAT(r.err,
              MatchesRegex("vorn: warning: api 503: down; using fallback from .* \\(3d old\\)\n" + kResolvedPattern));
}

TEST(RunFallbackTest, FlagMistakesFailBeforeAnyRequest) {
  World world;
  // --fallback-only and --fallback-max-age mean nothing without a file, so each alone is rejected.
  const std::string need = " needs --fallback FILE or VORN_FALLBACK\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--fallback-only"}, "--fallback-only" + need},
      {{"--fallback-max-age", "1d"}, "--fallback-max-age" + need},
      {{"--fallback", "f", "--fallback-max-age", "1 day"},
       "invalid --fallback-max-age \"1 day\": use a number with a unit s, m, h or d, such as 90m, 24h or 7d\n"},
  };
  for (const auto& [flags, err] : cases) {
    const Result r = world.Run(flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  // All three mistakes are rejected before vorn contacts the service.
  EXPECT_EQ(world.server.Requests().size(), 0u);

  const Result help = world.sandbox.Run({"run", "--help"});
  // Help lists each flag with its argument kind, and --fallback-only takes no argument.
  for (const char* flag : {"--fallback string", "--fallback-max-age string", "--fallback-only"}) {
    EXPECT_THAT(help.out, HasSubstr(flag));
  }
}

}  // namespace
}  // namespace vorn::test
