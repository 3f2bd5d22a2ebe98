// A live `vorn run`: --prefer-snapshot starts from the snapshot and asks the service behind the command, --watch
// restarts (or signals) the command when its secrets change, --mount hands it the secrets as files in memory.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "internal/fallback/snapshot.h"
#include "internal/util/time.h"
#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The login token doubles as the key the test seals snapshots with (kBearerToken plus this value),
// so a snapshot written by the test is one that vorn, logged in with it, can open.
constexpr char kToken[] = "token-0123456789";
// Bounds every poll and every Finish in this file, so a vorn that hangs fails the test instead of
// blocking it.
constexpr auto kLimit = std::chrono::seconds(20);
// A UTC time to the second, with T between date and time and a trailing Z, as vorn prints it.
const std::string kTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
// The age in parentheses is matched loosely as digits and lowercase letters, since it depends on
// how long ago the snapshot was written; parentheses are escaped because the text is used as a
// regex.
const std::string kUsing = "vorn: using fallback from " + kTime + " \\([0-9a-z]+ old\\)\n";
// A regex as well: the parentheses are escaped, and tests that compare plain text spell the line
// out instead.
const std::string kResolved = "vorn: resolved shop / dev \\(1 secrets\\)\n";

// A user logged in to repository shop (default env dev), whose scope holds FOO. The service notes for each
// resolve whether the command had started by then (it creates "started" first thing). With `awaitStart` it gives
// the command 5 s to start before it looks: a vorn that waited for this answer before starting the command
// cannot pass, while one that asked from behind a running command always does.
struct World {
  // Every World starts with the user logged in, the repository set to shop / dev, an empty
  // namespace list, and a resolve that answers FOO=old.
  World() {
    sandbox.Login(server.BaseURL(), kToken);
    sandbox.Repo("shop", "dev");
    server.On("GET", "/v1/projects/shop/namespaces", Reply(200, R"({"namespaces":[]})"));
    Serve("old");
  }
  // Tests call this again to change the answer mid-test, such as "new" or a 503, and the later
  // registration is the one vorn then gets.
  void Serve(const std::string& foo, int status = 200) {
    // foo and status are copied into the handler, so it stays valid after Serve returns. this is
    // captured as a pointer, which is why the field order below matters.
    server.On("GET", "/v1/resolve", [this, foo, status](const RecordedRequest&) {
      const std::string started = sandbox.WorkPath("started");
      // This runs on the server's thread. With awaitStart the handler blocks up to 5 s for the
      // marker, and without it the handler only checks whether the marker is there. Either way the
      // counter goes up by one for each resolve that found the command already started.
      resolvesAfterStart += (awaitStart ? WaitForFile(started, std::chrono::seconds(5)) : fs::exists(started)) ? 1 : 0;
      // Any status other than 200 answers with the body "down", which vorn's warning quotes, as in
      // "api 503: down".
      return status == 200 ? Reply(200, R"({"secrets":{"FOO":")" + foo + R"("}})") : Reply(status, "down");
    });
  }
  // Counts every recorded resolve, whether or not it found the command started. That includes a
  // plain start's own request, so one run without --watch gives 1.
  int Resolves() const {
    int count = 0;
    for (const RecordedRequest& request : server.Requests()) count += request.path == "/v1/resolve" ? 1 : 0;
    return count;
  }
  std::string File() const { return sandbox.WorkPath("secrets.fallback"); }
  // Clears only per-run traces: the marker, the recorded requests and the counter. The snapshot
  // file and the registered handlers stay for the next run.
  void Reset() {
    fs::remove(sandbox.WorkPath("started"));
    server.ClearRequests();
    resolvesAfterStart = 0;
  }

  // Builds `vorn run FLAGS -- sh -c ": > started; SCRIPT"`. For example, flags {"--watch"} and
  // script "exit 3" give run --watch -- sh -c ": > started; exit 3". The marker is created before
  // the script, so any resolve made after the command began can see it.
  Result Run(const std::vector<std::string>& flags, const std::string& script,
             const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"--", "sh", "-c", ": > started; " + script});
    RunOptions options;
    options.env = env;
    return sandbox.Run(args, options);
  }

  // The sandbox, which the service's answers read, is declared first so that it outlives the service's threads.
  Sandbox sandbox;
  // Declared after the sandbox, so it is destroyed first and its handler threads end while the
  // sandbox still exists.
  FakeServer server;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> resolvesAfterStart{0};
  // Atomic because the test thread sets it while the server thread reads it in the handler.
  std::atomic<bool> awaitStart{false};
};

// Polls `path` until it holds `text`; the whole file.
std::string WaitForText(const std::string& path, const std::string& text) {
  // Polls every 10 ms. On timeout it returns the last content read, so a failing EXPECT shows what
  // the file did hold.
  const Deadline deadline = DeadlineIn(kLimit);
  std::string content = ReadText(path);
  while (content.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    content = ReadText(path);
  }
  return content;
}

TEST(RunPreferSnapshotTest, StartsWithoutARequestAndRefreshesTheSnapshotBehindTheCommand) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}, "true").status, 0);
  EXPECT_EQ(world.resolvesAfterStart, 0);  // an ordinary start asks first
  // From here on each resolve holds its answer for up to 5 s until the marker exists. A vorn that
  // waited for that answer before starting the command would time out that wait and count 0.
  world.awaitStart = true;

  // The flag and VORN_PREFER_SNAPSHOT=1 are expected to behave identically.
  for (const auto& [flags, env] : std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{"--fallback", world.File(), "--prefer-snapshot"}, {}},
           {{"--fallback", world.File()}, {{"VORN_PREFER_SNAPSHOT", "1"}}}}) {
    world.Reset();
    world.Serve("new");
    // The snapshot is rewritten each pass because the previous pass's refresh left FOO=new in it
    // (checked below). Its age of 60 s keeps it young, and its scope shop / dev matches the
    // repository.
    fallback::Write(world.File(), {{"shop", "dev", ""}, util::NowUnix() - 60, {{"FOO", "old"}}},
                    {fallback::KeySource::kBearerToken, kToken});
    // Exit code 3 shows that vorn's status is the command's own, even after a refresh found a
    // change.
    const Result r = world.Run(flags, "echo \"FOO=$FOO\"; exit 3", env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "FOO=old\n");
    EXPECT_THAT(r.err, MatchesRegex(kUsing + kResolved + "vorn: secrets changed since the snapshot of " + kTime +
                                    " \\(FOO changed\\); they apply from the next start\n"));
    // Calls is compared to exactly one, so starting from the snapshot must skip every other
    // request.
    EXPECT_EQ(world.server.Calls().size(), 1u);  // the resolve alone: not even the namespaces were asked
    EXPECT_EQ(world.resolvesAfterStart, 1);
    // --fallback-only reads the file without asking the service, so "new" proves the refresh
    // behind the command rewrote the snapshot.
    EXPECT_EQ(world.Run({"--fallback", world.File(), "--fallback-only"}, "echo \"$FOO\"").out, "new\n");
  }
}

// awaitStart stays false here, so a counter of 0 means each resolve came before the marker
// existed, that is, before the command started.
TEST(RunPreferSnapshotTest, WithoutAYoungSnapshotOfTheScopeTheStartAsksFirst) {
  World world;
  const fallback::KeyMaterial key{fallback::KeySource::kBearerToken, kToken};
  struct Case {
    std::string name;
    std::optional<fallback::Snapshot> snapshot;
    std::vector<std::string> flags;
  };
  // Each case is a snapshot that --prefer-snapshot must not start from. There is none, or it is 25
  // h old against the 24 h default, or 120 s old against a 1m limit, or it is of the prod scope
  // rather than dev.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}},
      {"older than the 24h default", fallback::Snapshot{{"shop", "dev", ""}, util::NowUnix() - 25 * 3600, {}}, {}},
      {"older than asked",
       fallback::Snapshot{{"shop", "dev", ""}, util::NowUnix() - 120, {}},
       {"--fallback-max-age", "1m"}},
      {"another scope", fallback::Snapshot{{"shop", "prod", ""}, util::NowUnix(), {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.Reset();
    // Removed each pass so the "none" case really has no file, and no case sees the file the
    // previous run rewrote.
    fs::remove(world.File());
    if (c.snapshot) fallback::Write(world.File(), *c.snapshot, key);
    std::vector<std::string> flags = {"--fallback", world.File(), "--prefer-snapshot"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const Result r = world.Run(flags, "echo \"$FOO\"");
    EXPECT_EQ(r.status, 0);
    // The snapshots hold no secrets, so "old" here can only come from the service's answer.
    EXPECT_EQ(r.out, "old\n");
    EXPECT_THAT(r.err, MatchesRegex(kResolved));
    EXPECT_EQ(world.Resolves(), 1);
    EXPECT_EQ(world.resolvesAfterStart, 0);
    // Even the prod-scoped or stale file ends up holding shop / dev, so each run wrote the
    // snapshot again.
    EXPECT_EQ(fallback::Read(world.File(), key).scope, (fallback::Scope{"shop", "dev", ""}));  // written anew
  }
}

// The variable is a standing preference: set to anything but 1, or where no snapshot may be asked for, it
// neither fails the run nor changes how it starts.
TEST(RunPreferSnapshotTest, TheVariableAppliesOnlyWhereASnapshotIsKeptAndMayBeAskedFor) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}, "true").status, 0);
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string value;
    int resolves;
    std::string err;  // a start from the snapshot would tell of it before the resolved line
  };
  // With no --fallback, the variable is ignored and the start resolves first. A value of "yes" is
  // not 1. With --fallback-only, no request is made at all, yet the expected stderr still has the
  // resolved line after the snapshot line.
  const std::vector<Case> cases = {
      {"no snapshot kept", {}, "1", 1, kResolved},
      {"not 1", {"--fallback", world.File()}, "yes", 1, kResolved},
      {"no request allowed", {"--fallback", world.File(), "--fallback-only"}, "1", 0, kUsing + kResolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.Reset();
    // The variable is set in every case, and the counter must stay 0. A start from the snapshot
    // would have resolved after the marker was created.
    const Result r = world.Run(c.flags, "echo \"$FOO\"", {{"VORN_PREFER_SNAPSHOT", c.value}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "old\n");
    EXPECT_THAT(r.err, MatchesRegex(c.err));
    EXPECT_EQ(world.Resolves(), c.resolves);
    EXPECT_EQ(world.resolvesAfterStart, 0);
  }
}

TEST(RunPreferSnapshotTest, AFailedOrSlowRefreshLeavesTheSnapshotAndTheStatusAlone) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}, "true").status, 0);
  // The exact bytes are kept so the two failed refreshes can be shown to leave the file untouched.
  const std::string sealed = ReadText(world.File());

  world.Serve("new", 503);
  // The command's exit code 4 must survive the failed refresh, so the refresh error does not
  // become vorn's status.
  const Result failed = world.Run({"--fallback", world.File(), "--prefer-snapshot"}, "exit 4");
  EXPECT_EQ(failed.status, 4);
  EXPECT_THAT(failed.err,
              MatchesRegex(kUsing + kResolved + "vorn: warning: api 503: down; the snapshot stays as it was\n"));
  EXPECT_EQ(ReadText(world.File()), sealed);

  // An answer that would come after vorn's 2 s: vorn ends without it, with the command's status.
  world.server.On("GET", "/v1/resolve", Reply(200, R"({"secrets":{"FOO":"new"}})", {}, std::chrono::seconds(8)));
  // exit 5 ends the command at once, so vorn must stop waiting for the 8 s answer and return.
  const Result slow = world.Run({"--fallback", world.File(), "--prefer-snapshot"}, "exit 5");
  EXPECT_EQ(slow.status, 5);
  // No warning line is expected for the unanswered refresh: stderr holds only the two lines.
  EXPECT_THAT(slow.err, MatchesRegex(kUsing + kResolved));
  EXPECT_EQ(ReadText(world.File()), sealed);
}

TEST(RunMountTest, TheCommandReadsARegularFileThatHoldsWhatFetchWritesAndIsGoneAfterwards) {
  World world;
  // config must exist for a mount into it, and keep is the entry that shows the mount added
  // nothing lasting.
  world.sandbox.WriteWorkFile("config/keep", "");
  // The raw text is JSON, so \" becomes a literal double quote in the value. With the spaces and
  // $HOME, the value needs quoting in each format.
  world.Serve(R"(va lue \"quoted\" $HOME)");  // JSON text: the value holds double quotes
  // fetch's JSON output on stdout is the content the .json mount is expected to match byte for
  // byte.
  const Result fetched = world.sandbox.Run({"fetch", "-n", "", "--format", "json", "-o", "-"});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  // fetch's default output is what .env is compared with. Its first two bytes, like those the
  // command reads via tail -c +3, are left out of the comparison.
  const Result dotenv = world.sandbox.Run({"fetch", "-n", "", "-o", "-"});

  // The JSON file is read twice to show it can be read again, not consumed once like a pipe. stat
  // -L describes the link's target, and readlink shows where the link points.
  const Result r = world.Run({"--mount", "config/secrets.json", "--mount", ".env"},
                             "cat config/secrets.json; cat config/secrets.json; tail -c +3 .env; "
                             "stat -L -c '%F %a' .env; readlink .env");
  EXPECT_EQ(r.status, 0);
  const std::string dotenvTail = dotenv.out.substr(2);
  // The mount is a link into a process's open descriptor under /proc, whose target is a regular
  // file with mode 400.
  EXPECT_THAT(r.out, MatchesRegex(std::string("(.|\n)*regular file 400\n/proc/[0-9]+/fd/[0-9]+\n")));
  // Only the prefix is compared. For instance, a 40-byte JSON output and a 10-byte dotenv tail
  // mean the first 90 bytes must equal JSON, JSON, tail.
  EXPECT_EQ(r.out.substr(0, 2 * fetched.out.size() + dotenvTail.size()), fetched.out + fetched.out + dotenvTail);
  EXPECT_EQ(EntryNames(world.sandbox.WorkPath("config")), std::vector<std::string>{"keep"});
  // symlink_status does not follow the link, so even a dangling link would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.sandbox.WorkPath(".env"))));

  // A command killed outright: vorn still removes the link on its way out.
  const Result killed = world.Run({"--mount", ".env"}, "kill -KILL $$");
  // vorn reports a command killed by a signal as 255.
  EXPECT_EQ(killed.status, 255);
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.sandbox.WorkPath(".env"))));
}

// The other ways out leave no link either: a command that cannot start, and a later --mount that is refused
// after an earlier one was made.
TEST(RunMountTest, NoWayOutLeavesALink) {
  World world;
  // symlink_status is used so that a dangling link still counts as left behind.
  const auto linkGone = [&] { return !fs::exists(fs::symlink_status(world.sandbox.WorkPath("s.env"))); };
  world.sandbox.WriteWorkFile("taken.env", "MINE=1\n");
  // This bypasses World::Run, whose sh -c wrapper would always start. Here the program itself
  // cannot be executed.
  const Result notStarted = world.sandbox.Run({"run", "--mount", "s.env", "--", "/no/such/program"});
  EXPECT_NE(notStarted.status, 0);
  EXPECT_TRUE(linkGone());

  // s.env is accepted first, then taken.env is refused because it exists. The command never runs,
  // the earlier link must be undone, and the existing file must stay as it was.
  const Result refused = world.Run({"--mount", "s.env", "--mount", "taken.env"}, "echo ran");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(linkGone());
  EXPECT_EQ(ReadText(world.sandbox.WorkPath("taken.env")), "MINE=1\n");
}

TEST(RunMountTest, VornEndedBySignalLeavesNoLink) {
  World world;
  ChildProcess run =
      world.sandbox.Start({"run", "--mount", "s.env", "--", "sh", "-c", ": > started; while :; do sleep 0.05; done"});
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("started")));
  run.Signal(SIGTERM);
  EXPECT_NE(run.Finish(DeadlineIn(kLimit)).status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.sandbox.WorkPath("s.env"))));
}

TEST(RunMountTest, AfterVornItselfIsKilledOnlyADanglingLinkIsLeftAndTheNextRunReplacesIt) {
  World world;
  ChildProcess run =
      world.sandbox.Start({"run", "--mount", ".env", "--", "sh", "-c", ": > started; while :; do sleep 0.05; done"});
  ASSERT_TRUE(WaitForFile(world.sandbox.WorkPath("started")));
  run.Signal(SIGKILL);
  run.Finish(DeadlineIn(kLimit));  // also ends the command, which was left in vorn's group
  const std::string link = world.sandbox.WorkPath(".env");
  // is_symlink looks at the link itself, while exists follows it. The link is present but its
  // target is gone.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(link));  // dangling: the content went with vorn

  // Unlike a regular file, which --mount refuses, the dangling link is replaced and the new run
  // reads fresh content.
  const Result again = world.Run({"--mount", ".env"}, "cat .env");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "FOO=old\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(RunMountTest, NothingThereIsReplacedAndNoLinkLeadsOutOfTheRepository) {
  World world;
  world.sandbox.WriteWorkFile(".env", "MINE=1\n");
  TempDir elsewhere;
  // A link inside the work tree that points to a folder outside it, which a mount path must not
  // pass through.
  fs::create_directory_symlink(elsewhere.Path(), world.sandbox.WorkPath("out"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".env", "--mount .env: it already exists, and vorn never replaces a file\n"},
      {"out/x.env", "--mount out/x.env: " + world.sandbox.WorkPath("out") + " leads outside " + world.sandbox.Work() +
                        " (to " + fs::canonical(elsewhere.Path()).string() + ")\n"},
      {"none/x.env", "--mount none/x.env: folder " + world.sandbox.WorkPath("none") + " does not exist\n"},
      {"x.env:toml",
       "invalid --mount \"x.env:toml\": unknown format \"toml\" (use dotenv, json, yaml, shell or docker)\n"},
  };
  for (const auto& [mount, err] : cases) {
    SCOPED_TRACE(mount);
    // The unused marker from a refused run is cleared. Every case expects status 1 with the
    // command never run.
    world.Reset();
    const Result r = world.Run({"--mount", mount}, "echo ran");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(err));
  }
  EXPECT_EQ(ReadText(world.sandbox.WorkPath(".env")), "MINE=1\n");
  // Nothing was written through the link that leads outside.
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
}

TEST(RunWatchTest, AChangeFoundBehindASnapshotStartRestartsTheCommandWithTheNewSecrets) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}, "true").status, 0);
  world.Reset();  // the first run left its start marker
  world.Serve("new");
  world.awaitStart = true;  // the refresh is answered once the command has its trap, so the restart finds it
  const std::string log = world.sandbox.WorkPath("log");
  // The command logs each start with its environment value and the mounted file's content, and
  // logs TERM when it is stopped. The log is appended to, so it records the whole sequence across
  // restarts.
  ChildProcess run = world.sandbox.Start(
      {"run", "--fallback", world.File(), "--prefer-snapshot", "--watch", "--mount", "s.env", "--", "sh", "-c",
       "trap 'echo TERM >> log; exit 0' TERM; echo \"start $FOO $(cat s.env)\" >> log; : > started; "
       "while :; do sleep 0.05; done"});
  // The first command ran on the snapshot's FOO=old and was stopped with TERM. The restarted one
  // got FOO=new in both its environment and the mounted file.
  EXPECT_EQ(WaitForText(log, "start new"), "start old FOO=old\nTERM\nstart new FOO=new\n");
  run.Signal(SIGTERM);  // reaches the current command, which ends with 0
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, MatchesRegex(kUsing + kResolved + "vorn: secrets changed \\(FOO changed\\); restarting\n"));
  // The final TERM comes from the signal passed on to the restarted command.
  EXPECT_EQ(ReadText(log), "start old FOO=old\nTERM\nstart new FOO=new\nTERM\n");
  // The watch's change also rewrote the snapshot, so a request-free run now reads "new".
  EXPECT_EQ(world.Run({"--fallback", world.File(), "--fallback-only"}, "echo \"$FOO\"").out, "new\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.sandbox.WorkPath("s.env"))));
}

TEST(RunWatchTest, WithASignalTheMountedFileIsRewrittenInPlaceAndTheCommandKeepsRunning) {
  World world;
  ASSERT_EQ(world.Run({"--fallback", world.File()}, "true").status, 0);
  world.Reset();
  world.Serve("new");
  world.awaitStart = true;  // the change is found once the command has its trap
  const std::string log = world.sandbox.WorkPath("log");
  ChildProcess run = world.sandbox.Start(
      {"run", "--fallback", world.File(), "--prefer-snapshot", "--watch", "--watch-signal", "HUP", "--mount", "s.env",
       "--", "sh", "-c",
       "trap 'echo \"HUP $FOO $(cat s.env)\" >> log' HUP; : > started; while [ ! -e done ]; do sleep 0.05; done; "
       "exit 6"});
  EXPECT_EQ(WaitForText(log, "HUP"), "HUP old FOO=new\n");  // the environment stays; the file has changed
  // The command loops until this file exists, then exits with 6, which vorn must pass through
  // unchanged.
  world.sandbox.WriteWorkFile("done", "");
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 6);
  EXPECT_THAT(r.err, MatchesRegex(kUsing + kResolved + "vorn: secrets changed \\(FOO changed\\); sending SIGHUP\n"));
}

TEST(RunWatchTest, TheIntervalAfterWhichAnUnchangedSetKeepsTheCommand) {
  World world;
  const std::string log = world.sandbox.WorkPath("log");
  // No --fallback here, so the start resolves first, and each later check comes at least 5 s
  // apart.
  ChildProcess run = world.sandbox.Start({"run", "--watch", "--watch-interval", "5s", "--", "sh", "-c",
                                          "echo \"start $FOO\" >> log; while [ ! -e done ]; do sleep 0.05; done"});
  ASSERT_EQ(WaitForText(log, "start"), "start old\n");
  // The first check finds the same secrets; the one after it a change.
  const Deadline deadline = DeadlineIn(kLimit);
  // Resolves includes the start's own request, so 2 means the first check has been made while the
  // answer was still FOO=old. Meanwhile each pass asserts the command is still running, that is,
  // the unchanged answer did not restart it.
  while (world.Resolves() < 2 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(run.Wait(DeadlineIn(std::chrono::milliseconds(20))), std::nullopt);
  }
  // Only now is the answer changed, so the restart must come from a later check, about one
  // interval on.
  world.Serve("new");
  EXPECT_EQ(WaitForText(log, "start new"), "start old\nstart new\n");
  world.sandbox.WriteWorkFile("done", "");
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 0);
  // Compared exactly: there is no snapshot line without --fallback, and there is exactly one
  // change.
  EXPECT_EQ(r.err, "vorn: resolved shop / dev (1 secrets)\nvorn: secrets changed (FOO changed); restarting\n");
}

TEST(RunWatchTest, AChangedEnvFileOverlayCountsAsAChange) {
  World world;
  world.sandbox.WriteWorkFile(".env", "BAR=1\n");
  const std::string log = world.sandbox.WorkPath("log");
  ChildProcess run = world.sandbox.Start({"run", "--watch", "--watch-interval", "5s", "--", "sh", "-c",
                                          "echo \"start $FOO $BAR\" >> log; while [ ! -e done ]; do sleep 0.05; done"});
  ASSERT_EQ(WaitForText(log, "start"), "start old 1\n");
  // Only the overlay file changes while the service's answer stays the same, so the next check
  // must count BAR as changed.
  world.sandbox.WriteWorkFile(".env", "BAR=2\n");
  EXPECT_EQ(WaitForText(log, "start old 2"), "start old 1\nstart old 2\n");
  world.sandbox.WriteWorkFile("done", "");
  const Result r = run.Finish(DeadlineIn(kLimit));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, EndsWith("vorn: secrets changed (BAR changed); restarting\n"));
}

TEST(RunWatchTest, FlagMistakesFailBeforeAnyRequest) {
  World world;
  // Bad intervals, bad signals, flags lacking the flags they need, and --watch with
  // --fallback-only are all rejected with status 1 and the exact message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--watch", "--watch-interval", "4s"}, "--watch-interval 4s is too short: checks are at least 5s apart\n"},
      {{"--watch", "--watch-interval", "soon"},
       "invalid --watch-interval \"soon\": use a number with a unit s, m or h, such as 30s, 5m or 1h\n"},
      {{"--watch", "--watch-signal", "HANGUP"}, "invalid --watch-signal \"HANGUP\": use a signal name such as HUP\n"},
      {{"--watch", "--watch-signal", ""}, "invalid --watch-signal \"\": use a signal name such as HUP\n"},
      {{"--watch-grace", "1s"}, "--watch-grace needs --watch\n"},
      {{"--prefer-snapshot"}, "--prefer-snapshot needs --fallback FILE or VORN_FALLBACK\n"},
      {{"--watch", "--fallback", "f", "--fallback-only"},
       "--watch asks the service, which --fallback-only never does\n"},
  };
  for (const auto& [flags, err] : cases) {
    const Result r = world.Run(flags, "echo ran");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  // None of the cases may have reached the service, not even the namespace request.
  EXPECT_EQ(world.server.Requests().size(), 0u);
}

}  // namespace
}  // namespace vorn::test
