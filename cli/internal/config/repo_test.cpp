/*
 * Tests FindRepoConfig and FormatRepoConfig on real files in a temporary directory that holds
 * a/b/c. Formatting is checked by writing the text as vorn.yaml and finding it again, so every
 * value must read back exactly. Lookup is checked for the upward walk, the nearest candidate
 * winning, the size limit, special files, broken links and no file at all. Decoding is checked for
 * accepted mappings, missing projects and one-line errors.
 */
#include "internal/config/repo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "internal/util/files.h"
#include "test/support/error_text.h"
#include "test/support/temp_dir.h"

namespace vorn::config {
namespace {

class RepoTest : public ::testing::Test {
 protected:
  // Every test has a/b/c, so lookups can start below the folder that holds the config.
  RepoTest() { std::filesystem::create_directories(dir_ + "/a/b/c"); }

  void WriteConfig(const std::string& folder, const std::string& text) {
    util::WriteFile(dir_ + "/" + folder + "/vorn.yaml", text, 0644);
  }

  // temp_ is declared before dir_, so its path exists when dir_ is initialized.
  test::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(RepoTest, FormatWritesOneLinePerValue) {
  EXPECT_EQ(FormatRepoConfig("shop", "local"), "project: shop\ndefaultEnv: local\n");
  EXPECT_EQ(FormatRepoConfig("shop", ""), "project: shop\n");

  // Round trip: the formatted text is read back by FindRepoConfig, and Root is the folder that
  // holds the file.
  WriteConfig("a", FormatRepoConfig("shop", "local"));
  const RepoConfig config = FindRepoConfig(dir_ + "/a");
  EXPECT_EQ(config.Project, "shop");
  EXPECT_EQ(config.DefaultEnv, "local");
  EXPECT_EQ(config.Root(), dir_ + "/a");
}

// Whatever init is given reads back as exactly that: plain names stay bare, anything YAML would read otherwise
// (as another string, a null, a boolean, a number, a date, a list or a comment) is quoted.
TEST_F(RepoTest, FormatReadsBackExactly) {
  // "2024-app" starts with a digit but holds p, which is outside the number characters, so it
  // stays bare. "_x" shows that a leading underscore is allowed.
  const std::vector<std::string> bare = {"shop", "my-app", "My_App.v2", "team/app", "2024-app", "_x", "prod-eu"};
  // These cover words YAML reads as booleans or nulls in any case, numbers and dates such as 1e5
  // and 2024-01-31, leading indicator characters, surrounding spaces, and control and other
  // special characters. Each must come out in double quotes.
  const std::vector<std::string> quoted = {
      "x: y",    " lead",  "trail ", "a #b",     "#c",         "\"q\"",         "'s'",
      "yes",     "No",     "on",     "OFF",      "y",          "null",          "~",
      "123",     "1e5",    "0x1F",   "1_000",    "12.5",       "2024-01-31",    "-",
      "-x",      ".inf",   "a\nb",   "a\\b",     "tab\there",  "[list]",        "{map}",
      "&anchor", "*alias", "!tag",   "%dir",     "@at",        "`tick",         "|",
      ">",       "?",      "a\x7f",  "\xc2\x85", "h\u00e9llo", "line\u2028sep", "\ufeffbom",
      "---",     "...",
  };
  // One loop serves both lists, and comparing the pointers picks which result to expect.
  for (const std::vector<std::string>* values : {&bare, &quoted}) {
    for (const std::string& value : *values) {
      SCOPED_TRACE(value);
      const std::string text = FormatRepoConfig(value, value);
      if (values == &bare) {
        EXPECT_EQ(text, "project: " + value + "\ndefaultEnv: " + value + "\n");
      } else {
        EXPECT_NE(text.find('"'), std::string::npos) << text;
        // A line break inside a value is escaped within the quotes, so the text keeps exactly its
        // two line ends.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
      }
      // The same file is rewritten for each value, and the value is read back both as project and
      // as defaultEnv.
      WriteConfig("a", text);
      const RepoConfig config = FindRepoConfig(dir_ + "/a");
      EXPECT_EQ(config.Project, value);
      EXPECT_EQ(config.DefaultEnv, value);
    }
  }
  // Bytes that are not UTF-8 are refused, and the message names the flag of the value: --project
  // for the first argument, --env for the second.
  test::ExpectOneLineError([] { FormatRepoConfig("bad\xff", ""); },
                           "--project is not valid UTF-8, which vorn.yaml cannot hold");
  test::ExpectOneLineError([] { FormatRepoConfig("ok", "\xc3"); },
                           "--env is not valid UTF-8, which vorn.yaml cannot hold");
}

// A repository may hold a vorn.yaml of any size; one over the limit is refused before a byte of it is read.
TEST_F(RepoTest, AnOversizedFileIsRefusedUnread) {
  const std::string path = dir_ + "/a/vorn.yaml";
  WriteConfig("a", "project: shop\n");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);  // sparse: 1 GiB that costs nothing to make
  // The size is checked against the 1 MiB kMaxFileSize before reading, so the sparse file fails at
  // once.
  test::ExpectOneLineError([&] { FindRepoConfig(dir_ + "/a"); }, "read " + path + ": larger than 1 MiB");
  // The parts are 14 + 1 + 1048560 + 1 = 1048576 bytes, exactly 1 << 20.
  WriteConfig("a", "project: shop\n#" + std::string((1 << 20) - 16, 'x') + "\n");  // the limit itself is fine
  EXPECT_EQ(FindRepoConfig(dir_ + "/a").Project, "shop");
}

TEST_F(RepoTest, FoundInAnAncestorOfTheStart) {
  WriteConfig("a", "project: shop\n");
  // The trailing slash, the . and the .. parts are cleaned before the walk, and Root is the clean
  // folder.
  const RepoConfig config = FindRepoConfig(dir_ + "/a/b/c/");
  EXPECT_EQ(config.Project, "shop");
  EXPECT_EQ(config.DefaultEnv, "");
  EXPECT_EQ(config.Root(), dir_ + "/a");
  EXPECT_EQ(FindRepoConfig(dir_ + "/a/b/../b/./c").Root(), dir_ + "/a");
}

TEST_F(RepoTest, RelativeStartIsTakenAgainstTheWorkingDirectory) {
  WriteConfig("a", "project: shop\n");
  const std::string saved = std::filesystem::current_path();
  // A relative start is made absolute from the working directory. The test restores the directory
  // before asserting, so a failure cannot leave later tests in a/b.
  ASSERT_EQ(::chdir((dir_ + "/a/b").c_str()), 0);
  const std::string root = FindRepoConfig("c").Root();
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(root, dir_ + "/a");
}

TEST_F(RepoTest, NearestCandidateDecides) {
  WriteConfig("a", "project: outer\n");
  WriteConfig("a/b", "project: inner\n");
  EXPECT_EQ(FindRepoConfig(dir_ + "/a/b/c").Project, "inner");

  // An empty nearer file is ErrMissingProject; the walk does not go on to a/vorn.yaml.
  WriteConfig("a/b", "");
  EXPECT_THROW(FindRepoConfig(dir_ + "/a/b/c"), ErrMissingProject);

  std::filesystem::remove(dir_ + "/a/b/vorn.yaml");
  // A directory named vorn.yaml exists, so it is still the nearest candidate, and it fails at the
  // read.
  std::filesystem::create_directory(dir_ + "/a/b/vorn.yaml");
  try {
    FindRepoConfig(dir_ + "/a/b/c");
    FAIL() << "no error";
  } catch (const SystemError& err) {
    EXPECT_EQ(std::string(err.what()), "read " + dir_ + "/a/b/vorn.yaml: is a directory");
  }
}

TEST_F(RepoTest, SpecialFileIsARefusedCandidate) {
  WriteConfig("a", "project: shop\n");
  ASSERT_EQ(::mkfifo((dir_ + "/a/b/vorn.yaml").c_str(), 0600), 0);  // would hang the read
  try {
    FindRepoConfig(dir_ + "/a/b");
    FAIL() << "no error";
  } catch (const Error& err) {
    // The FIFO is refused with "not a regular file" instead of being read.
    EXPECT_EQ(std::string(err.what()), "read " + dir_ + "/a/b/vorn.yaml: not a regular file");
  }
}

TEST_F(RepoTest, BrokenLinkIsNoCandidate) {
  WriteConfig("a", "project: shop\n");
  // A dangling symlink does not exist for the walk, so the search goes on up to a.
  std::filesystem::create_symlink(dir_ + "/nowhere", dir_ + "/a/b/vorn.yaml");
  EXPECT_EQ(FindRepoConfig(dir_ + "/a/b").Root(), dir_ + "/a");
}

TEST_F(RepoTest, NoFileUpToTheRoot) {
  // A vorn.yaml at / or /tmp would be found by the walk, so the test cannot run then.
  if (util::Exists("/vorn.yaml") || util::Exists("/tmp/vorn.yaml")) GTEST_SKIP() << "a vorn.yaml above the test";
  // Starting at / itself checks that the walk ends when the parent of a folder is the folder
  // itself.
  for (const std::string& start : {dir_ + "/a/b/c", std::string("/")}) {
    try {
      FindRepoConfig(start);
      FAIL() << "no error from " << start;
    } catch (const ErrNoRepoConfig& err) {
      EXPECT_STREQ(err.what(), "no vorn.yaml found (run `vorn init`)");
    }
  }
}

TEST_F(RepoTest, ReadsAnyMapping) {
  struct Case {
    std::string text;
    std::string project, defaultEnv;
  };
  // Only the exact lower-case keys count, so Project and DefaultEnv are ignored. Quotes, anchors
  // and aliases resolve, keys that are not text are allowed, an empty defaultEnv reads as empty,
  // and 123 and true are taken as their text.
  const Case cases[] = {
      {"project: shop\n", "shop", ""},
      {"# linked by hand\ndefaultEnv: \"dev\"\nproject: 'shop'\nother: [1, {x: y}]\n", "shop", "dev"},
      {"project: shop\nProject: other\nDefaultEnv: prod\n", "shop", ""},
      {"project: shop\ndefaultEnv:\n", "shop", ""},
      {"---\nproject: 123\ndefaultEnv: true\n", "123", "true"},
      {"base: &b shop\nproject: *b\n", "shop", ""},
      {"[a]: b\n{x: 1}: y\nproject: shop\n", "shop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteConfig("a", c.text);
    const RepoConfig config = FindRepoConfig(dir_ + "/a");
    EXPECT_EQ(config.Project, c.project);
    EXPECT_EQ(config.DefaultEnv, c.defaultEnv);
  }
}

TEST_F(RepoTest, MappingsWithoutProjectAreMissingProject) {
  // An empty file, a comment alone or ~ is a null document, which counts as a mapping without
  // keys. The other cases lack a non-empty project.
  for (const char* text : {"", "\n# nothing\n", "~\n", "defaultEnv: dev\n", "project:\n", "project: ''\n",
                           "project: null\n", "project: ~\n"}) {
    SCOPED_TRACE(text);
    WriteConfig("a", text);
    try {
      FindRepoConfig(dir_ + "/a");
      ADD_FAILURE() << "no error";
    } catch (const ErrMissingProject& err) {
      EXPECT_STREQ(err.what(), "vorn.yaml is missing required field `project:`");
    }
  }
}

TEST_F(RepoTest, OtherDocumentsFailWithOneLine) {
  struct Case {
    std::string text;
    std::string want;  // empty: any one-line text
  };
  const Case cases[] = {
      {"- project: shop\n", "yaml: line 1: expected a mapping of keys to values, found a list"},
      {"shop\n", "yaml: line 1: expected a mapping of keys to values, found a single value"},
      {"# header\nproject: [shop]\n", "yaml: line 2: project must be text, not a list"},
      {"project: shop\ndefaultEnv:\n  stage: dev\n", "yaml: line 3: defaultEnv must be text, not a mapping"},
      {"project: shop\n  defaultEnv: [\n", ""},
      {"project: \"\\\rb\"\n", "yaml-cpp: error at line 1, column 13: unknown escape character:  "},
      {"key: value\n\t- tab\n", ""},
      {std::string(100000, '['), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    WriteConfig("a", c.text);
    const auto err = test::ExpectOneLineError([&] { FindRepoConfig(dir_ + "/a"); }, c.want);
    if (err) {
      // A document that is not a usable mapping must never be reported as a missing project.
      EXPECT_EQ(err->Find<ErrMissingProject>(), nullptr);
    }
  }
}

}  // namespace
}  // namespace vorn::config
