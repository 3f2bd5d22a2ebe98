#include "internal/upgrade/version_probe.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::upgrade {
namespace {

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const std::string path = dir.Join("vorn");
    util::WriteFile(path, c.executable, 0755);
    EXPECT_EQ(ProbeError(path), c.error);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST(RequireVersion, AProgramThatHangsIsKilledAtTheLimit) {
  test::TempDir dir;
  const std::string path = dir.Join("vorn");
  // Also when it closes its output first, and when a child of it keeps the output open.
  for (const std::string& script : {std::string("exec >&-; sleep 5"), std::string("(sleep 3 &); sleep 5")}) {
    util::WriteFile(path, "#!/bin/sh\n" + script + "\n", 0755);
    EXPECT_EQ(ProbeError(path, std::chrono::seconds(1)), "no answer within 1 seconds") << script;
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Whether process `pid` still runs: gone, or a zombie waiting for its new parent, counts as ended.
bool StillRuns(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string pidField, comm, state;
  return stat >> pidField >> comm >> state && state != "Z";
}

// Whether process `pid` ends within 5 seconds (a SIGKILL takes effect when the process is next scheduled).
bool Ends(const std::string& pid) {
  for (int i = 0; i < 500 && StillRuns(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !StillRuns(pid);
}

TEST(RequireVersion, WhatTheProgramLeftRunningIsKilled) {
  test::TempDir dir;
  const std::string path = dir.Join("vorn");
  const std::string pidFile = dir.Join("helper.pid");
  // A correct answer, from a release that leaves a helper behind in its process group.
  util::WriteFile(path, "#!/bin/sh\nsleep 30 >&- & echo $! > '" + pidFile + "'\necho 'vorn version 0.11.0'\n", 0755);
  EXPECT_EQ(ProbeError(path), "");
  const std::string pid = test::ReadText(pidFile);
  EXPECT_TRUE(Ends(pid.substr(0, pid.find('\n'))));
}

TEST(RequireVersion, NeedsNoDevFolder) {
  test::TempDir dir;
  const std::string path = dir.Join("vorn");
  util::WriteFile(path, "#!/bin/sh\necho 'vorn version 0.11.0'\n", 0755);
  // In a mount namespace of its own, an empty /dev hides the real one from the probe.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    _exit(ProbeError(path).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vorn::upgrade
