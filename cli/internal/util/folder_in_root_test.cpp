/*
 * Sets up a folder "repo" beside a folder "elsewhere" and checks that FolderInRoot and
 * WriteFileInRoot only reach places inside repo. Links inside it are followed, while links out and
 * climbs above it are refused with the documented texts. Missing folders are made only when a
 * create mode is given, and only a regular file with a single name is written. A folder swapped
 * back and forth with a link during writes never lets one land outside.
 */
#include "internal/util/folder_in_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "test/support/error_text.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::util {
namespace {

namespace fs = std::filesystem;

// A repository beside a folder "elsewhere" that nothing written in the repository may reach.
class FolderInRootTest : public ::testing::Test {
 protected:
  // Each test starts with real/sub inside the root and elsewhere/web outside it.
  FolderInRootTest() {
    fs::create_directories(root_ + "/real/sub");
    fs::create_directories(elsewhere_ + "/web");
  }
  void Link(const std::string& target, const std::string& at) const {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + at).c_str()), 0) << at;
  }
  // Returns "" when the .env write succeeds, otherwise the error text.
  std::string Write(const std::string& relative, std::optional<mode_t> create = std::nullopt) const {
    return test::ErrorText(
        [&] { FolderInRoot(root_, root_ + "/" + relative, create).WriteFile(".env", "A=1\n", 0600); });
  }

  test::TempDir temp_;
  const std::string root_ = temp_.Join("repo");
  const std::string elsewhere_ = temp_.Join("elsewhere");
};

TEST_F(FolderInRootTest, LinksInsideTheRootAreFollowedAndLinksOutRefused) {
  Link("real", "inner");
  // real/up leads back to real, so "real/up/sub" ends in real/sub. In "inner/up/up", inner leads
  // to real and each up leads to real again.
  Link("../real", "real/up");
  Link(root_ + "/real", "absolute");
  Link(elsewhere_, "out");
  Link("../elsewhere", "out-relative");
  // The target first enters real and then climbs twice, above the root; the walk works this out
  // from the text of the target alone.
  Link("real/../../elsewhere", "out-through-a-folder");
  // A link to itself expands to "loop" again and again until the link count passes 40 and the walk
  // fails with ELOOP.
  Link("loop", "loop");
  Link("../repo/real", "via-parent");

  for (const char* inside :
       {"", "real/sub", "inner/sub", "real/up/sub", "absolute/sub", "inner/up/up", "via-parent/sub"}) {
    EXPECT_EQ(Write(inside), "") << inside;
  }
  EXPECT_EQ(ReadFile(root_ + "/real/sub/.env"), "A=1\n");
  // The message names where the link leads with RealPath, so the expected text uses the canonical
  // path of elsewhere.
  const std::string outside = fs::canonical(elsewhere_).string();
  for (const char* out : {"out", "out-relative", "out-through-a-folder"}) {
    EXPECT_EQ(Write(std::string(out) + "/web"),
              root_ + "/" + out + " leads outside " + root_ + " (to " + outside + ")");
  }
  // The error names the link's own path, with the system's text for ELOOP.
  EXPECT_EQ(Write("loop/x"), "open " + root_ + "/loop: too many levels of symbolic links");
  // No link was followed here, so the message names dir and root.
  EXPECT_EQ(test::ErrorText([&] { FolderInRoot(root_, root_ + "/.."); }), root_ + "/.. lies outside " + root_);
  // Nothing was created in elsewhere by any of the refused writes.
  EXPECT_EQ(test::EntryNames(elsewhere_), std::vector<std::string>{"web"});
  EXPECT_EQ(test::EntryNames(elsewhere_ + "/web"), std::vector<std::string>{});
}

TEST_F(FolderInRootTest, MissingFoldersAreMadeOnlyWhenAskedFor) {
  // Without a create mode, the first missing name fails with ENOENT, and the message names that
  // folder, not the file.
  EXPECT_EQ(Write("new/deeper"), "open " + root_ + "/new: no such file or directory");
  // WriteFileInRoot rewords the folder's ENOENT so that it names the file path instead.
  EXPECT_EQ(test::ErrorText([&] { WriteFileInRoot(root_, root_ + "/new/deeper/.env", "", 0600); }),
            "open " + root_ + "/new/deeper/.env: no such file or directory");
  // With umask 027, mode 0755 becomes 0750 for the new folders, while the file's 0600 is unchanged
  // by it.
  const mode_t saved = ::umask(027);
  EXPECT_EQ(Write("new/deeper", 0755), "");
  ::umask(saved);
  EXPECT_EQ(test::FileMode(root_ + "/new"), 0750);
  EXPECT_EQ(test::FileMode(root_ + "/new/deeper/.env"), 0600);

  WriteFile(root_ + "/file", "", 0600);
  // The openat fails with ENOTDIR, not ENOENT, so nothing is made; the message reads "mkdir" only
  // because a create mode was given.
  EXPECT_EQ(Write("file/x", 0755), "mkdir " + root_ + "/file: not a directory");
  EXPECT_EQ(test::ErrorText([&] { WriteFileInRoot(root_, root_ + "/file/.env", "", 0600); }),
            "open " + root_ + "/file/.env: not a directory");
  // A link out is refused before anything is made behind it.
  Link(elsewhere_, "out");
  // The link out is refused while expanding it, before any mkdirat could run behind it.
  EXPECT_NE(Write("out/made", 0755), "");
  EXPECT_FALSE(fs::exists(elsewhere_ + "/made"));
}

TEST_F(FolderInRootTest, OnlyARegularFileWithOneNameIsWritten) {
  const std::string outside = elsewhere_ + "/bashrc";
  WriteFile(outside, "precious", 0600);
  const std::string dir = root_ + "/real";
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere_ + "/new").c_str(), (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // A second name of the outside file gives it two links, which FolderInRoot::WriteFile refuses.
  ASSERT_EQ(::link(outside.c_str(), (dir + "/hardlink").c_str()), 0);
  fs::create_directories(dir + "/folder");

  // The folder is opened once; each write below opens its name relative to that descriptor.
  const FolderInRoot folder(root_, dir);
  const auto write = [&](const std::string& name) {
    return test::ErrorText([&] { folder.WriteFile(name, "x", 0600); });
  };
  EXPECT_EQ(write("link"), "open " + dir + "/link: is a symbolic link");
  EXPECT_EQ(write("dangling"), "open " + dir + "/dangling: is a symbolic link");
  // Opening a FIFO for writing without blocking fails with ENXIO when nobody reads it, and that is
  // reported as not a regular file.
  EXPECT_EQ(write("fifo"), "open " + dir + "/fifo: not a regular file");  // refused at once, not waited for
  EXPECT_EQ(write("hardlink"), "open " + dir + "/hardlink: has other hard links");
  // Opening a directory for writing fails with EISDIR, which passes through as a SystemError text.
  EXPECT_EQ(write("folder"), "open " + dir + "/folder: is a directory");
  EXPECT_EQ(ReadFile(outside), "precious");
  EXPECT_FALSE(fs::exists(elsewhere_ + "/new"));

  // An existing file is rewritten in place and keeps its mode.
  WriteFile(dir + "/.env", "a much longer old content", 0644);
  ASSERT_EQ(::chmod((dir + "/.env").c_str(), 0640), 0);
  EXPECT_EQ(write(".env"), "");
  EXPECT_EQ(ReadFile(dir + "/.env"), "x");
  EXPECT_EQ(test::FileMode(dir + "/.env"), 0640);
}

// A folder of the repository swapped for a link out of it, back and forth, while files are written in it: no write
// may land outside, whatever moment the swap hits. Path checks followed by a write of the path lose this race.
TEST_F(FolderInRootTest, AFolderSwappedForALinkCannotLeadAWriteOut) {
  fs::create_directories(root_ + "/web");
  Link("../elsewhere/web", "swap");
  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  std::thread swapper([&] {
    const std::string a = root_ + "/web", b = root_ + "/swap";
    while (!stop) {
      // RENAME_EXCHANGE swaps the two names in one step, so root/web is at each moment either the
      // real folder or the link to elsewhere/web.
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int written = 0;
  // Each try either writes into whatever real folder holds the name web at that moment, or is
  // refused when the link stands there.
  for (int i = 0; i < 3000; ++i) {
    try {
      WriteFileInRoot(root_, root_ + "/web/.env", "SECRET=1\n", 0600);
      ++written;
    } catch (const Error&) {
      // refused at a moment the link stood there: the outcome wanted
    }
  }
  stop = true;
  swapper.join();
  // Both outcomes must have happened for the test to mean anything, and even so no write may have
  // landed outside the root.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(written, 0);
  EXPECT_FALSE(fs::exists(elsewhere_ + "/web/.env"));
}

}  // namespace
}  // namespace vorn::util
