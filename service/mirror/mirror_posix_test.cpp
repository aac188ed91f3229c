// Cases that need POSIX means: symbolic links, rights, and killing a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/fs.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/mirror_test_support.h"

namespace bv::test {
namespace {

using MirrorJobPosix = MirrorJobTest;

// Three folder links must each get a kFolderLinkSkipped failure line and leave nothing in the
// copy. A link to a file must still be copied, and the job must still reach its end.
TEST_F(MirrorJobPosix, FolderLinksAreSkippedWithALine) {
  MakeFolders(root_ / "src/docs/sub");
  MakeFolders(root_ / "bak/docs/sub");
  MakeFolders(root_ / "src/docs/new");
  MakeFolders(root_ / "elsewhere");
  WriteFileBytes(root_ / "elsewhere/outside.txt", "o");
  WriteFileBytes(root_ / "src/docs/sub/a.txt", "a");
  // A loop in a folder the target has, and one in a folder that is new.
  ASSERT_EQ(symlink("..", (root_ / "src/docs/sub/loop").c_str()), 0);
  // This resolves to src/docs, the tree's own root, from inside a folder that bak lacks.
  ASSERT_EQ(symlink("../../docs", (root_ / "src/docs/new/loop").c_str()), 0);
  // This is an absolute link out of the source tree, so outside.txt must never reach bak.
  ASSERT_EQ(symlink((root_ / "elsewhere").c_str(), (root_ / "src/docs/away").c_str()), 0);
  // A link to a file is a file, and copied as one.
  ASSERT_EQ(symlink("a.txt", (root_ / "src/docs/sub/alias.txt").c_str()), 0);

  // RunJob mirrors the folder docs into bak, so copies land under bak/docs.
  RunJob(root_ / "src/docs", root_ / "bak");

  const std::string log = Log();
  for (const char* link : {"src/docs/sub/loop", "src/docs/new/loop", "src/docs/away"}) {
    EXPECT_NE(log.find(FailureLine(root_ / link, kFolderLinkSkipped)), std::string::npos)
        << link << "\n"
        << log;
  }
  struct stat st;
  // lstat fails only when the name is absent, so not even a copied link may exist here.
  EXPECT_NE(lstat((root_ / "bak/docs/sub/loop").c_str(), &st), 0);
  EXPECT_NE(lstat((root_ / "bak/docs/new/loop").c_str(), &st), 0);
  EXPECT_NE(lstat((root_ / "bak/docs/away").c_str(), &st), 0);
  // Read through, alias.txt gives a.txt's bytes.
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
  // Mode 0 makes these sources unreadable to an unprivileged process.
  chmod((root_ / "src/docs/new/secret.txt").c_str(), 0);
  chmod((root_ / "src/docs/secret.txt").c_str(), 0);
  HandOver(root_.path());
  HandOver(program_.path());
  // Mode 0555 leaves a.txt and b.txt readable but gives no way to write their copies into
  // bak/docs/locked.
  chmod((root_ / "bak/docs/locked").c_str(), 0555);
  // Rights bind only a process without root's privileges, so both the job and its checks run
  // inside this.
  RunUnprivileged([&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    // Each failure line carries the system's text for EACCES.
    const std::string denied = std::strerror(EACCES);
    for (const char* file : {"src/docs/locked/a.txt", "src/docs/locked/b.txt",
                             "src/docs/new/secret.txt", "src/docs/secret.txt"}) {
      EXPECT_NE(log.find(FailureLine(root_ / file, denied)), std::string::npos)
          << file << "\n"
          << log;
    }
    // A refused file does not stop the rest of its folder.
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/open.txt"), "o");
    EXPECT_NE(log.find("]备份完成!"), std::string::npos);
  });
}

// Kills a process while it replaces a copy: the child may write no more than
// half of the source into any file, so the kernel kills it (SIGXFSZ) in the
// middle of writing the temporary file.
TEST(CopyOneFileCrash, KilledWhileReplacingLeavesThePreviousCopyWhole) {
  TempDir dir;
  const std::string source = dir / "source.bin";
  const std::string copy = dir / "copy.bin";
  // The replacement is expected to be written under this name before it takes copy's place.
  const std::string temp = copy + std::string(kPartialCopySuffix);
  // 8 << 20 is 8,388,608 bytes, so the limit below is 4,194,304.
  constexpr rlim_t kSize = 8 << 20;
  WriteFileBytes(source, std::string(kSize, 'n'));
  const std::string previous(1 << 20, 'p');
  WriteFileBytes(copy, previous);

  // Flushing here keeps buffered output from being written twice, once by each process after fork.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit half{kSize / 2, kSize / 2};
    // Writing past this size raises SIGXFSZ, whose default action ends the process.
    setrlimit(RLIMIT_FSIZE, &half);
    // If the copy returns or throws instead, the child exits normally and WIFSIGNALED fails.
    try {
      CopyOneFile(source, copy);
    } catch (...) {
    }
    // _exit leaves the parent's exit handlers and test state unrun in the child.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  struct stat st {};
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  // Exactly half was written, so the kill came mid-write.
  EXPECT_EQ(st.st_size, static_cast<off_t>(kSize / 2));

  // The earlier copy is untouched because only a complete temporary file replaces it.
  EXPECT_EQ(ReadFileBytes(copy), previous);
  // The next pass replaces the copy and cleans up.
  CopyOneFile(source, copy);
  EXPECT_EQ(ReadFileBytes(copy).size(), kSize);
  EXPECT_FALSE(FileExists(temp));
}

// Opening a FIFO for reading blocks until a writer comes, so the job must report the pipe and
// never open it.
TEST_F(MirrorJobPosix, NamedPipeInTheSourceIsLoggedNotWaitedFor) {
  MakeFolders(root_ / "src/docs/new");
  ASSERT_EQ(mkfifo((root_ / "src/docs/pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ / "src/docs/new/pipe").c_str(), 0600), 0);
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  RunJob(root_ / "src/docs", root_ / "bak");
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(root_ / "src/docs/pipe", "not a regular file")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(FailureLine(root_ / "src/docs/new/pipe", "not a regular file")),
            std::string::npos)
      << log;
  // The regular file beside the pipes is still copied.
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
}

}  // namespace
}  // namespace bv::test
