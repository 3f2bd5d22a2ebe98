/*
 * Runs RequireVersion against small executables written into a temporary folder, one per case, and
 * compares the exact error text it throws, or "" when the probed program passes.
 */
#include "internal/upgrade/version_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/temp_dir.h"

namespace vorn::upgrade {
namespace {

// Turns the outcome into one string per case: "" when RequireVersion accepts version 0.11.0 within
// the limit, otherwise the Error's what().
std::string ProbeError(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  try {
    RequireVersion(path, update::Semver{0, 11, 0}, limit);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(RequireVersion, OnlyTheExactAnswerOfARunningProgramPasses) {
  struct Case {
    std::string executable;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The probe turns the update check off and passes nothing but --version.
      {"#!/bin/sh\n[ \"$VORN_UPDATE_CHECK\" = 0 ] && [ \"$*\" = --version ] && echo 'vorn version 0.11.0'\n", ""},
      {"", "exec format error"},
      {std::string("\x7f"
                   "ELF\2\1\1\0garbage",
                   16),
       "exec format error"},
      {"#!/bin/sh\necho 'vorn version 0.10.0'\n", "--version printed \"vorn version 0.10.0\\n\""},
      {"#!/bin/sh\nprintf 'vorn version 0.11.0'\n", "--version printed \"vorn version 0.11.0\""},
      {"#!/bin/sh\necho 'vorn version 0.11.0'; echo more\n", "--version printed \"vorn version 0.11.0\\nmore\\n\""},
      {"#!/bin/sh\necho 'vorn version 0.11.0'; exit 2\n", "--version exited with status 2"},
      {"#!/bin/sh\nkill -SEGV $$\n", "it was ended by signal 11"},
      {"#!/no/such/interpreter\n", "no such file or directory"},
  };
  test::TempDir dir;
  // Every case writes to the same path "vorn" and unlinks it afterwards, so each script starts as
  // a new file with mode 0755.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const std::string path = dir.Join("vorn");
    util::WriteFile(path, c.executable, 0755);
    EXPECT_EQ(ProbeError(path), c.error);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST(RequireVersion, AProgramThatHangsIsNamedSo) {
  test::TempDir dir;
  const std::string path = dir.Join("vorn");
  util::WriteFile(path, "#!/bin/sh\nsleep 5\n", 0755);
  // A one-second limit against a five-second sleep; the message gives the limit in whole seconds,
  // hence "1 seconds".
  EXPECT_EQ(ProbeError(path, std::chrono::seconds(1)), "no answer within 1 seconds");
}

}  // namespace
}  // namespace vorn::upgrade
