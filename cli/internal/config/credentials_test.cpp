/*
 * Tests the credentials file under a temporary HOME. It checks the exact text and modes that
 * SaveCredentials writes, that an older file is replaced whole, and that concurrent saves and
 * loads never meet a mixed login. It also checks how LoadCredentials decodes objects and how it
 * reports missing, undecodable, directory, FIFO and home-less paths. Each decode failure must be
 * one line of text and must not be ErrNotLoggedIn.
 */
#include "internal/config/credentials.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/util/files.h"
#include "test/support/error_text.h"
#include "test/support/file_checks.h"
#include "test/support/temp_home.h"

namespace vorn::config {
namespace {

// Runs each test with HOME pointing at a fresh temporary directory.
class CredentialsTest : public ::testing::Test {
 protected:
  // home_ is declared before dir_, so it is constructed first and dir_ can copy its path in a
  // member initializer.
  test::TempHome home_;
  const std::string dir_ = home_.Path();
};

TEST_F(CredentialsTest, SaveWritesTheExactFileAndCreatesMissingParents) {
  // This HOME lies three levels down and does not exist yet, so the save must create every missing
  // folder on the way.
  const std::string home = dir_ + "/not/yet/home";
  ::setenv("HOME", home.c_str(), 1);
  SaveCredentials({"https://api.test/<v1>&", "tok", 1700000000, ""});

  EXPECT_EQ(util::ReadFile(home + "/.vorn/credentials"),
            "{\n"
            "  \"api_url\": \"https://api.test/\\u003cv1\\u003e\\u0026\",\n"
            "  \"access_token\": \"tok\",\n"
            "  \"access_token_exp\": 1700000000,\n"
            "  \"refresh_token\": \"\"\n"
            "}");
  EXPECT_EQ(test::FileMode(home + "/.vorn"), 0700);
  EXPECT_EQ(test::FileMode(home + "/.vorn/credentials"), 0600);
  // The HOME folders that the save created get 0700 as well, not only .vorn.
  EXPECT_EQ(test::FileMode(home), 0700);

  const Credentials loaded = LoadCredentials();
  EXPECT_EQ(loaded.APIURL, "https://api.test/<v1>&");
  EXPECT_EQ(loaded.AccessToken, "tok");
  EXPECT_EQ(loaded.AccessTokenExp, 1700000000);
  EXPECT_EQ(loaded.RefreshToken, "");
}

TEST_F(CredentialsTest, SaveReplacesTheWholeFile) {
  ::mkdir((dir_ + "/.vorn").c_str(), 0700);
  // The 500 bytes of junk are longer than the new text, so a write in place that left a tail
  // behind would fail to decode.
  util::WriteFile(dir_ + "/.vorn/credentials", std::string(500, 'x'), 0600);
  // A negative expiry is stored and read back unchanged.
  SaveCredentials({"u", "a", -5, "r"});
  EXPECT_EQ(LoadCredentials().AccessTokenExp, -5);
}

// Logins that overlap each other and the commands reading the login: every read finds one whole login (a torn
// file would fail to decode or mix two), and the file keeps the mode its owner gave it.
TEST_F(CredentialsTest, ConcurrentLoginsAndReadersNeverMeetATornFile) {
  constexpr int kWriters = 10, kReaders = 10, kReads = 1000;
  // Of different lengths, several pages long: a file rewritten in place would show two logins mixed.
  const auto tokenOf = [](int writer) { return std::string(1000 + writer * 5000, static_cast<char>('a' + writer)); };
  // The file is seeded so that readers never find it missing. Its mode is then set to one no fresh
  // file would get, to check that each replacement keeps it.
  SaveCredentials({"https://api.test", tokenOf(0), 0, "r"});
  ASSERT_EQ(::chmod((dir_ + "/.vorn/credentials").c_str(), 0640), 0);

  // Writers keep logging in for as long as the readers read.
  std::atomic<int> readersLeft = kReaders;
  std::atomic<int> torn = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // The do-while makes every writer save at least once, and writers stop after their current
      // save once all readers are done.
      do {
        SaveCredentials({"https://api.test", tokenOf(w), w, "r"});
      } while (readersLeft > 0);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        try {
          const Credentials c = LoadCredentials();
          // Writer w saves expiry w, so a whole login has an expiry in [0, kWriters) and that
          // writer's token. For example, expiry 3 must come with 16000 'd' characters.
          if (c.AccessTokenExp < 0 || c.AccessTokenExp >= kWriters || c.AccessToken != tokenOf(c.AccessTokenExp)) {
            ++torn;
          }
        } catch (const Error&) {
          // Any Error thrown by a load also counts as a torn read.
          ++torn;
        }
      }
      --readersLeft;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0) << "of " << kReaders * kReads << " reads";
  EXPECT_EQ(test::FileMode(dir_ + "/.vorn/credentials"), 0640);
  // No temporary file may be left beside credentials once all saves have finished.
  EXPECT_EQ(test::EntryNames(dir_ + "/.vorn"), std::vector<std::string>{"credentials"});
}

TEST_F(CredentialsTest, MissingFileIsNotLoggedIn) {
  try {
    LoadCredentials();
    FAIL() << "no error";
  } catch (const Error& err) {
    // The error must carry the not-logged-in kind, and that kind's text must be the whole message.
    EXPECT_NE(err.Find<ErrNotLoggedIn>(), nullptr);
    EXPECT_STREQ(err.what(), "not logged in (run `vorn login`)");
  }
}

TEST_F(CredentialsTest, LoadDecodesAnyObject) {
  struct Case {
    std::string content;
    Credentials want;
  };
  // Absent and null keys give zero values, and unknown keys are ignored. A key that differs only
  // in case fills the field (API_URL), but when the exact key is also present, its value is the
  // one read. Whitespace around the object and INT64_MIN both decode.
  const Case cases[] = {
      {"{}", {}},
      {R"({"refresh_token":"r","access_token_exp":42,"access_token":"a","api_url":"u"})", {"u", "a", 42, "r"}},
      {R"({"API_URL":"upper","extra":[1,{}],"access_token":null})", {"upper", "", 0, ""}},
      {R"({"Api_Url":"folded","api_url":"exact"})", {"exact", "", 0, ""}},
      {" {\"access_token_exp\": -9223372036854775808}\n", {"", "", INT64_MIN, ""}},
  };
  ::mkdir((dir_ + "/.vorn").c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    util::WriteFile(dir_ + "/.vorn/credentials", c.content, 0600);
    const Credentials got = LoadCredentials();
    EXPECT_EQ(got.APIURL, c.want.APIURL);
    EXPECT_EQ(got.AccessToken, c.want.AccessToken);
    EXPECT_EQ(got.AccessTokenExp, c.want.AccessTokenExp);
    EXPECT_EQ(got.RefreshToken, c.want.RefreshToken);
  }
}

TEST_F(CredentialsTest, UndecodableFilesFailWithOneLine) {
  struct Case {
    std::string content;
    std::string want;  // empty: any one-line text
  };
  // An empty file is a decode error, not ErrNotLoggedIn. Trailing data, a non-object, wrong types,
  // an integer past int64 and a fraction all fail too.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"not json", ""},
      {"{\"api_url\": \"half", ""},
      {"{} {}", ""},
      {"[1]", "json: cannot decode array into Credentials (want an object)"},
      {"null", "json: cannot decode null into Credentials (want an object)"},
      {R"({"access_token": 5})", "json: cannot decode number into field \"access_token\" of type string"},
      {R"({"access_token_exp": "5"})", "json: cannot decode string into field \"access_token_exp\" of type int64"},
      {R"({"access_token_exp": 9223372036854775808})", ""},
      {R"({"access_token_exp": 1.5})", ""},
  };
  ::mkdir((dir_ + "/.vorn").c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    util::WriteFile(dir_ + "/.vorn/credentials", c.content, 0600);
    const auto err = test::ExpectOneLineError([] { LoadCredentials(); }, c.want);
    // The kind is checked only when an error came back.
    if (err) {
      EXPECT_EQ(err->Find<ErrNotLoggedIn>(), nullptr);
    }
  }
}

TEST_F(CredentialsTest, DirectoryAtThePathIsAReadError) {
  std::filesystem::create_directories(dir_ + "/.vorn/credentials");
  try {
    LoadCredentials();
    FAIL() << "no error";
  } catch (const SystemError& err) {
    // A directory fails at the read, and the same path makes the save throw SystemError as well.
    EXPECT_EQ(std::string(err.what()), "read " + dir_ + "/.vorn/credentials: is a directory");
  }
  EXPECT_THROW(SaveCredentials({}), SystemError);
}

// A FIFO would hang every command that needs the login.
TEST_F(CredentialsTest, SpecialFileAtThePathFailsAtOnce) {
  std::filesystem::create_directories(dir_ + "/.vorn");
  ASSERT_EQ(::mkfifo((dir_ + "/.vorn/credentials").c_str(), 0600), 0);
  try {
    LoadCredentials();
    FAIL() << "no error";
  } catch (const Error& err) {
    // The load fails at once with "not a regular file" instead of blocking on the FIFO.
    EXPECT_EQ(std::string(err.what()), "read " + dir_ + "/.vorn/credentials: not a regular file");
  }
}

TEST_F(CredentialsTest, UnknownHomeFailsBothWays) {
  ::unsetenv("HOME");
  // With HOME unset no path can be built, so load and save both fail before any file is touched.
  EXPECT_THROW(CredentialsPath(), Error);
  EXPECT_THROW(LoadCredentials(), Error);
  EXPECT_THROW(SaveCredentials({}), Error);
}

}  // namespace
}  // namespace vorn::config
