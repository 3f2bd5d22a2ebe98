/*
 * Checks how a --mount argument is parsed and how MemoryFile publishes text at a path inside a
 * folder. ParseMountPoint splits off a format name after the last colon, else takes the format
 * from the file extension, with dotenv for a name without one. MemoryFile is checked to be a
 * read-only symlink into /proc/<pid>/fd that readers can open any number of times, that Rewrite
 * changes in place and that is gone once the object is destroyed. Building one over any existing
 * entry, under a missing folder or through a folder link that leaves the root throws; a link left
 * behind by a process that has ended is the one entry it replaces.
 */
#include "internal/mount/memory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/error_text.h"
#include "test/support/file_checks.h"
#include "test/support/temp_dir.h"

namespace vorn::mount {
namespace {

namespace fs = std::filesystem;
using render::Format;

// A suffix after the last colon names the format; without one, the extension decides regardless of
// case ("a.YML"), and "secrets", with no extension, is dotenv like ".env".
TEST(ParseMountPoint, FormatNamedOrFromTheExtension) {
  struct Case {
    std::string text;
    MountPoint want;
  };
  const std::vector<Case> cases = {
      {".env", {".env", Format::kDotenv}},
      {"config/secrets.json", {"config/secrets.json", Format::kJSON}},
      {"a.YML", {"a.YML", Format::kYAML}},
      {"a.yaml", {"a.yaml", Format::kYAML}},
      {"env.sh", {"env.sh", Format::kShell}},
      {"secrets", {"secrets", Format::kDotenv}},
      {"config/secrets.json:dotenv", {"config/secrets.json", Format::kDotenv}},
      {"docker.env:docker", {"docker.env", Format::kDocker}},
      {"a:b.txt:yaml", {"a:b.txt", Format::kYAML}},
  };
  // Streaming c.text into the failure message names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(ParseMountPoint(c.text), c.want) << c.text;

  // An unknown suffix is refused rather than kept as part of the path, so "x.json:jsn" never
  // becomes a file of that name.
  test::ExpectOneLineError([] { ParseMountPoint("x.json:jsn"); },
                           "invalid --mount \"x.json:jsn\": unknown format \"jsn\" (use dotenv, json, yaml, shell or "
                           "docker)");
  // An empty path before the suffix and wholly empty text both fail the same way.
  test::ExpectOneLineError([] { ParseMountPoint(":json"); }, "invalid --mount \":json\": no path");
  test::ExpectOneLineError([] { ParseMountPoint(""); }, "invalid --mount \"\": no path");
}

// Reads up to `size` bytes at `offset` without moving the descriptor's position. A failed read
// gives "" and a short read a shorter string, so ReadAt(reader, 0, 100) on a 10-byte file returns
// just those 10 bytes.
std::string ReadAt(int fd, off_t offset, size_t size) {
  std::string text(size, '\0');
  const ssize_t n = ::pread(fd, text.data(), size, offset);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

TEST(MemoryFile, ARegularFileThatReadersOpenAsOftenAsTheyLikeAndThatGoesAwayWithIt) {
  test::TempDir dir;
  const std::string path = dir.Join(".env");
  auto file = std::make_unique<MemoryFile>(dir.Path(), path, "A=1\nB=2\n");

  // The entry is a link to a /proc/<pid>/fd/<n> descriptor, not a file written to disk.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_THAT(fs::read_symlink(path).string(), ::testing::MatchesRegex("/proc/[0-9]+/fd/[0-9]+"));
  struct stat st {};
  // stat follows the link, so these checks see its target: a regular file with mode 0400 and size
  // 8 for "A=1\nB=2\n".
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(st.st_size, 8);
  EXPECT_EQ(test::ReadText(path), "A=1\nB=2\n");
  EXPECT_EQ(test::ReadText(path), "A=1\nB=2\n");  // a second reader finds it whole, unlike a pipe
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(ReadAt(reader, 4, 3), "B=2");
  if (::geteuid() != 0) {  // root may write anyway
    // For anyone else, opening for writing must fail.
    EXPECT_LT(::open(path.c_str(), O_WRONLY | O_CLOEXEC), 0) << "writable";
  }

  file->Rewrite("A=changed\n");  // in place: an open reader sees the new text too
  // A reader opened before the rewrite, reading from offset 0 with room for 100 bytes, gets
  // exactly the 10 new bytes, so nothing of the old text lingers.
  EXPECT_EQ(ReadAt(reader, 0, 100), "A=changed\n");
  EXPECT_EQ(test::ReadText(path), "A=changed\n");
  ::close(reader);

  // symlink_status looks at the link itself, so this proves the link is removed, not merely left
  // dangling.
  file.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

// The pid of a process that has ended and been reaped.
pid_t GoneProcess() {
  // The child leaves at once through _exit, skipping the exit handlers it inherited from the
  // parent.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Each kind of existing entry is refused: a regular file, a relative link, a link to a live
// descriptor, a dangling link and a folder.
TEST(MemoryFile, NothingThereIsReplacedButTheLinkACrashLeft) {
  test::TempDir dir;
  fs::create_directory(dir.Join("real"));
  test::TempDir outside;
  fs::create_directory_symlink(outside.Path(), dir.Join("out"));
  std::ofstream(dir.Join("file")) << "mine";
  fs::create_symlink("file", dir.Join("link"));
  // fd/0 of the running process: a live link that must not be taken for one a crash left.
  fs::create_symlink("/proc/" + std::to_string(::getpid()) + "/fd/0", dir.Join("live"));
  fs::create_symlink("nowhere", dir.Join("dangling"));

  const std::string exists = ": it already exists, and vorn never replaces a file";
  struct Case {
    std::string path, want;
  };
  // The expected target for "out" is the canonical form of the outside folder, so it matches
  // however the temporary folder's own path is reached.
  const std::vector<Case> cases = {
      {dir.Join("file"), "--mount " + dir.Join("file") + exists},
      {dir.Join("link"), "--mount " + dir.Join("link") + exists},
      {dir.Join("live"), "--mount " + dir.Join("live") + exists},
      {dir.Join("dangling"), "--mount " + dir.Join("dangling") + exists},
      {dir.Join("real"), "--mount " + dir.Join("real") + exists},
      {dir.Join("none/x.env"),
       "--mount " + dir.Join("none/x.env") + ": folder " + dir.Join("none") + " does not exist"},
      {dir.Join("out/x.env"), "--mount " + dir.Join("out/x.env") + ": " + dir.Join("out") + " leads outside " +
                                  dir.Path() + " (to " + fs::canonical(outside.Path()).string() + ")"},
  };
  for (const Case& c : cases) {
    // The object is a temporary destroyed at once; only the thrown message matters here.
    test::ExpectOneLineError([&] { MemoryFile(dir.Path(), c.path, "A=1\n"); }, c.want);
  }
  // After every refusal the entries are untouched: the file keeps its text, the link its target,
  // and nothing was created through "out".
  EXPECT_EQ(test::ReadText(dir.Join("file")), "mine");
  EXPECT_EQ(fs::read_symlink(dir.Join("link")), "file");
  EXPECT_TRUE(fs::is_empty(outside.Path()));

  const std::string stale = dir.Join("stale.env");
  // A link to a pid that was just reaped, as a crashed run leaves; MemoryFile takes its place and
  // removes it again at the end of the block.
  fs::create_symlink("/proc/" + std::to_string(GoneProcess()) + "/fd/3", stale);
  {
    MemoryFile file(dir.Path(), stale, "A=1\n");
    EXPECT_EQ(test::ReadText(stale), "A=1\n");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
}

}  // namespace
}  // namespace vorn::mount
