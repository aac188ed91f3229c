// Cases that need POSIX means: symbolic links, rights, and killing a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/fs.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/mirror_test_support.h"

namespace bv::test {
namespace {

using MirrorJobPosix = MirrorJobTest;

TEST_F(MirrorJobPosix, FolderLinksAreSkippedWithALine) {
  MakeFolders(root_ / "src/docs/sub");
  MakeFolders(root_ / "bak/docs/sub");
  MakeFolders(root_ / "src/docs/new");
  MakeFolders(root_ / "elsewhere");
  WriteFileBytes(root_ / "elsewhere/outside.txt", "o");
  WriteFileBytes(root_ / "src/docs/sub/a.txt", "a");
  // A loop in a folder the target has, and one in a folder that is new.
  ASSERT_EQ(symlink("..", (root_ / "src/docs/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("../../docs", (root_ / "src/docs/new/loop").c_str()), 0);
  ASSERT_EQ(symlink((root_ / "elsewhere").c_str(), (root_ / "src/docs/away").c_str()), 0);
  // A link to a file is a file, and copied as one.
  ASSERT_EQ(symlink("a.txt", (root_ / "src/docs/sub/alias.txt").c_str()), 0);

  RunJob(root_ / "src/docs", root_ / "bak");

  const std::string log = Log();
  for (const char* link : {"src/docs/sub/loop", "src/docs/new/loop", "src/docs/away"}) {
    EXPECT_NE(log.find(FailureLine(root_ / link, kFolderLinkSkipped)), std::string::npos)
        << link << "\n"
        << log;
  }
  struct stat st;
  EXPECT_NE(lstat((root_ / "bak/docs/sub/loop").c_str(), &st), 0);
  EXPECT_NE(lstat((root_ / "bak/docs/new/loop").c_str(), &st), 0);
  EXPECT_NE(lstat((root_ / "bak/docs/away").c_str(), &st), 0);
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/sub/alias.txt"), "a");
  EXPECT_NE(log.find("备份完成"), std::string::npos);
}

TEST_F(MirrorJobPosix, RefusedCopiesAreLoggedAndTheWalkGoesOn) {
  MakeFolders(root_ / "src/docs/locked");
  MakeFolders(root_ / "src/docs/new");
  MakeFolders(root_ / "bak/docs/locked");
  WriteFileBytes(root_ / "src/docs/locked/a.txt", "a");
  WriteFileBytes(root_ / "src/docs/locked/b.txt", "b");
  WriteFileBytes(root_ / "src/docs/new/secret.txt", "s");
  WriteFileBytes(root_ / "src/docs/new/open.txt", "o");
  WriteFileBytes(root_ / "src/docs/secret.txt", "s");
  chmod((root_ / "src/docs/new/secret.txt").c_str(), 0);
  chmod((root_ / "src/docs/secret.txt").c_str(), 0);
  HandOver(root_.path());
  HandOver(program_.path());
  chmod((root_ / "bak/docs/locked").c_str(), 0555);
  RunUnprivileged([&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    const std::string denied = std::strerror(EACCES);
    for (const char* file : {"src/docs/locked/a.txt", "src/docs/locked/b.txt",
                             "src/docs/new/secret.txt", "src/docs/secret.txt"}) {
      EXPECT_NE(log.find(FailureLine(root_ / file, denied)), std::string::npos)
          << file << "\n"
          << log;
    }
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/open.txt"), "o");
    EXPECT_NE(log.find("]备份完成!"), std::string::npos);
  });
}

// Kills a process while it replaces a copy. The source is a pipe, so the kill
// comes when the temporary file is known to be half written.
TEST(CopyOneFileCrash, KilledWhileReplacingLeavesThePreviousCopyWhole) {
  TempDir dir;
  const std::string pipe = dir / "source.pipe";
  const std::string copy = dir / "copy.bin";
  const std::string temp = copy + std::string(kPartialCopySuffix);
  const std::string previous(1 << 20, 'p');
  WriteFileBytes(copy, previous);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      CopyOneFile(pipe, copy);
    } catch (...) {
    }
    _exit(0);
  }
  const int writer = open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string half(1 << 19, 'n');
  ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  struct stat st {};
  for (int i = 0; i < 1000; ++i) {
    if (stat(temp.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(half.size()))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(st.st_size, static_cast<off_t>(half.size()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(writer);

  EXPECT_EQ(ReadFileBytes(copy), previous);
  // The next pass replaces the copy and cleans up.
  WriteFileBytes(dir / "source.bin", "whole");
  CopyOneFile(dir / "source.bin", copy);
  EXPECT_EQ(ReadFileBytes(copy), "whole");
  EXPECT_FALSE(FileExists(temp));
}

}  // namespace
}  // namespace bv::test
