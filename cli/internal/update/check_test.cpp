/*
 * Tests the background update check, the upgrade notice and ReportLatest through the Ops hooks.
 * fetchLatest and isStderrTTY are replaced by lambdas, so no network or terminal is needed, and
 * the cache file under the fixture's home is the only shared state. Each background run is awaited
 * through the promise StartCheck signals on every path, so each assertion sees the check's final
 * effect. The last test checks StderrIsCharacterDevice against a pseudo terminal, the null device,
 * a file and a pipe.
 */
#include "internal/update/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "internal/update/cache.h"
#include "internal/update/test_fixture.h"
#include "internal/util/files.h"
#include "internal/util/time.h"
#include "internal/util/unique_fd.h"
#include "test/support/error_text.h"

namespace vorn::update {
namespace {

constexpr char kReleaseURL[] = "https://releases.test/latest";

// A timestamp whole days before now, in the format the cache stores.
std::string DaysAgo(int days) { return util::FormatUTC(util::NowUnix() - days * 86400); }

class BackgroundCheckTest : public UpdateCheckTest {
 protected:
  BackgroundCheckTest() {
    // Runs on the check's own thread, hence the atomic counter; it also checks that the URL
    // arrives unchanged.
    Ops().fetchLatest = [this](const std::string& releaseURL) {
      EXPECT_EQ(releaseURL, kReleaseURL);
      ++fetches_;
      return Semver{1, 4, 0};
    };
  }

  // Runs the check the way main does and waits for it to end.
  void RunInBackground(const std::string& version) {
    std::promise<void> done;
    auto ended = done.get_future();
    StartCheck(version, kReleaseURL, std::move(done));
    // Thirty seconds is only a ceiling against a hung check. A ready future means CheckAndSignal
    // has finished, including when it did nothing.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }

  std::atomic<int> fetches_ = 0;
};

TEST_F(BackgroundCheckTest, RecordsTheLatestVersionWhenThereIsNoCache) {
  RunInBackground("0.10.0");
  EXPECT_EQ(fetches_, 1);
  auto cached = LoadCache();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->latest, "1.4.0");
  EXPECT_TRUE(CacheIsFresh(*cached));
}

TEST_F(BackgroundCheckTest, FetchesOnlyWhenTheRecordIsADayOld) {
  struct Case {
    std::string checkedAt;
    int fetches;
  };
  const Case cases[] = {
      {DaysAgo(0), 0}, {util::FormatUTC(util::NowUnix() - 86000), 0}, {DaysAgo(1), 1}, {DaysAgo(3), 1}, {"garbage", 1}};
  for (const Case& c : cases) {
    SaveCache({"1.0.0", c.checkedAt});
    // CheckIsDue must agree with whether the background run fetched.
    EXPECT_EQ(CheckIsDue("0.10.0"), c.fetches == 1) << c.checkedAt;
    fetches_ = 0;
    RunInBackground("0.10.0");
    EXPECT_EQ(fetches_, c.fetches) << c.checkedAt;
    // Without a fetch the old record stays; with one, the stubbed 1.4.0 replaces it.
    EXPECT_EQ(LoadCache()->latest, c.fetches ? "1.4.0" : "1.0.0") << c.checkedAt;
  }
}

TEST_F(BackgroundCheckTest, DisabledByEnvironmentOrDevelopmentBuild) {
  {
    ScopedEnv off("VORN_UPDATE_CHECK", "0");
    EXPECT_FALSE(CheckIsDue("0.10.0"));
    // A disabled run still signals done, so the wait does not time out.
    RunInBackground("0.10.0");
  }
  // A word, an empty text, a v prefix or a suffix are not releases to ParseSemver, so no check
  // runs.
  for (const char* dev : {"dev", "", "v0.10.0", "0.10.0-dirty"}) {
    EXPECT_FALSE(CheckIsDue(dev)) << dev;
    RunInBackground(dev);
  }
  EXPECT_EQ(fetches_, 0);
  EXPECT_FALSE(LoadCache());

  ScopedEnv other("VORN_UPDATE_CHECK", "00");  // only the exact text 0 disables
  EXPECT_TRUE(CheckIsDue("0.10.0"));
  RunInBackground("0.10.0");
  // The single fetch comes from this last run, since every run above fetched nothing.
  EXPECT_EQ(fetches_, 1);
}

TEST_F(BackgroundCheckTest, AFailedFetchWritesNothingAndEndsQuietly) {
  const CacheFile recorded{"1.0.0", DaysAgo(2)};
  SaveCache(recorded);
  // Both a vorn Error and a foreign exception are caught inside RunCheck, and neither reaches
  // SaveCache.
  Ops().fetchLatest = [](const std::string&) -> Semver { throw Error("fetch https://x/VERSION: status 500"); };
  RunInBackground("0.10.0");
  Ops().fetchLatest = [](const std::string&) -> Semver { throw std::runtime_error("not even one of ours"); };
  RunInBackground("0.10.0");
  const std::optional<CacheFile> after = LoadCache();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->latest, recorded.latest);
  EXPECT_EQ(after->checkedAt, recorded.checkedAt);
}

TEST_F(BackgroundCheckTest, SpawnReturnsWhileTheFetchIsStillRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The fetch blocks until released, holding the check thread open while StartCheck has already
  // returned.
  Ops().fetchLatest = [released](const std::string&) {
    released.wait();
    return Semver{2, 0, 0};
  };
  std::promise<void> done;
  auto ended = done.get_future();
  StartCheck("0.10.0", kReleaseURL, std::move(done));  // returns although the fetch cannot finish yet
  // A zero wait only polls: the check cannot have ended before the release.
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(LoadCache()->latest, "2.0.0");
}

class NoticeTest : public UpdateCheckTest {
 protected:
  NoticeTest() {
    // The terminal answer comes from tty_, so cases can flip it without touching standard error.
    Ops().isStderrTTY = [this] { return tty_; };
  }

  std::string Notice(const std::string& version) {
    // Cleared first, so each call returns only its own notice.
    reported_.clear();
    MaybePrintNotice(Collect(), version);
    return reported_;
  }

  bool tty_ = true;
};

TEST_F(NoticeTest, NamesANewerRecordedRelease) {
  struct Case {
    std::string latest;
    std::string want;
  };
  // Equal or older releases print nothing. A latest with surrounding whitespace still names 1.0.0,
  // while a v prefix or an empty text yields no notice.
  const Case cases[] = {
      {"0.10.0", ""},
      {"0.9.9", ""},
      {"0.10.1", "vorn: 0.10.1 available (you have 0.10.0). run `vorn upgrade` to update.\n"},
      {"0.11.0", "vorn: 0.11.0 available (you have 0.10.0). run `vorn upgrade` to update.\n"},
      {"1.0.0", "vorn: 1.0.0 available (you have 0.10.0). run `vorn upgrade` to update.\n"},
      {" 1.0.0\n", "vorn: 1.0.0 available (you have 0.10.0). run `vorn upgrade` to update.\n"},
      {"v1.0.0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SaveCache({c.latest, DaysAgo(3)});  // a stale record counts as well
    EXPECT_EQ(Notice("0.10.0"), c.want) << c.latest;
  }
}

TEST_F(NoticeTest, ShownOnATerminalOrWhenForced) {
  SaveCache({"1.0.0", DaysAgo(0)});
  const std::string line = "vorn: 1.0.0 available (you have 0.10.0). run `vorn upgrade` to update.\n";
  struct Case {
    std::optional<std::string> env;
    bool tty;
    std::string want;
  };
  // Without 1, a non-terminal hides the notice, and 0 hides it everywhere. Other texts such as
  // yes, 01 or 00 neither force nor disable it.
  const Case cases[] = {
      {std::nullopt, true, line}, {std::nullopt, false, ""}, {"1", false, line}, {"1", true, line},  {"0", true, ""},
      {"0", false, ""},           {"yes", false, ""},        {"01", false, ""},  {"00", true, line},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VORN_UPDATE_CHECK", c.env);
    tty_ = c.tty;
    EXPECT_EQ(Notice("0.10.0"), c.want) << "VORN_UPDATE_CHECK=" << c.env.value_or("(unset)") << " tty=" << c.tty;
  }
}

TEST_F(NoticeTest, NothingForADevelopmentBuildOrWithoutARecord) {
  EXPECT_EQ(Notice("0.10.0"), "");
  util::MkdirAll(home_.Join(".vorn/cache"), 0700);
  util::WriteFile(home_.Join(".vorn/cache/update-check.json"), R"({"latest":"1.0.0")", 0600);
  EXPECT_EQ(Notice("0.10.0"), "");
  SaveCache({"1.0.0", DaysAgo(0)});
  EXPECT_EQ(Notice("dev"), "");
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(Notice("0.10.0"), "");
}

TEST_F(NoticeTest, DisabledDoesNotEvenAskAboutTheTerminal) {
  SaveCache({"1.0.0", DaysAgo(0)});
  ScopedEnv off("VORN_UPDATE_CHECK", "0");
  Ops().isStderrTTY = []() -> bool { throw std::logic_error("asked"); };
  EXPECT_EQ(Notice("0.10.0"), "");
}

TEST_F(NoticeTest, SuppressedForTheRestOfTheProcess) {
  SaveCache({"1.0.0", DaysAgo(0)});
  // The flag is never cleared, so it is set in a child process only. That child is a fresh run of this test
  // program ("threadsafe"): a plain fork would copy a process in which background checks of earlier tests may
  // still hold locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code carries the result: 0 when the suppressed notice stayed empty.
  EXPECT_EXIT(
      {
        SuppressNotice();
        std::exit(Notice("0.10.0").empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent was never suppressed, so its notice still appears.
  EXPECT_NE(Notice("0.10.0"), "");
}

TEST_F(UpdateCheckTest, ReportLatestReportsAndRecords) {
  Ops().fetchLatest = [](const std::string& releaseURL) {
    EXPECT_EQ(releaseURL, kReleaseURL);
    return Semver{0, 11, 0};
  };
  ScopedEnv off("VORN_UPDATE_CHECK", "0");  // not consulted
  // An old record that the report must replace with a fresh one.
  SaveCache({"0.9.0", "2020-01-01T00:00:00Z"});
  EXPECT_EQ(test::ErrorText([&] { ReportLatest(kReleaseURL, Collect()); }), "");
  EXPECT_EQ(reported_, "latest: 0.11.0\n");
  auto cached = LoadCache();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->latest, "0.11.0");
  EXPECT_TRUE(CacheIsFresh(*cached));

  ScopedEnv noHome("HOME", std::nullopt);  // a cache that cannot be written changes nothing
  reported_.clear();
  // SaveCache throws without HOME; ReportLatest catches that Error and still reports.
  EXPECT_EQ(test::ErrorText([&] { ReportLatest(kReleaseURL, Collect()); }), "");
  EXPECT_EQ(reported_, "latest: 0.11.0\n");

  Ops().fetchLatest = [](const std::string&) -> Semver { throw Error("unparseable version body: \"x\""); };
  // A fetch failure is not caught: its Error text reaches the caller.
  EXPECT_EQ(test::ErrorText([&] { ReportLatest(kReleaseURL, Collect()); }), "unparseable version body: \"x\"");
}

// Points standard error at another file while it lives.
class ScopedStderr {
 public:
  // Keeps a duplicate of the original standard error so the destructor can restore it after the
  // redirection.
  explicit ScopedStderr(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~ScopedStderr() { ::dup2(saved_.get(), STDERR_FILENO); }
  ScopedStderr(const ScopedStderr&) = delete;
  ScopedStderr& operator=(const ScopedStderr&) = delete;

 private:
  util::UniqueFd saved_;
};

TEST(StderrIsCharacterDeviceTest, YesForATerminalNoForAFileOrAPipe) {
  test::TempDir dir;
  // A pseudo terminal master; granting and unlocking it lets its slave be opened below through
  // ptsname.
  util::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminal.get(), 0);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Both pipe ends are owned, so they close at the end; the case uses a duplicate of the write
  // end.
  const util::UniqueFd pipeOut(ends[0]), pipeIn(ends[1]);
  struct Case {
    const char* what;
    util::UniqueFd fd;
    bool want;
  };
  Case cases[] = {
      {"terminal", util::UniqueFd(::open(::ptsname(terminal.get()), O_WRONLY | O_NOCTTY | O_CLOEXEC)), true},
      // The null device is a character device too; a notice sent there is simply not seen.
      {"null device", util::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), true},
      {"file", util::UniqueFd(::open(dir.Join("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), false},
      {"pipe", util::UniqueFd(::dup(pipeIn.get())), false},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.fd.get(), 0) << c.what;
    // Redirects for this case only; leaving the scope restores standard error before the next
    // case.
    const ScopedStderr redirected(c.fd.get());
    const bool answer = StderrIsCharacterDevice();
    EXPECT_EQ(answer, c.want) << c.what;
  }
}

}  // namespace
}  // namespace vorn::update
