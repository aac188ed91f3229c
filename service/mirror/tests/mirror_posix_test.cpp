// Cases that need POSIX means: symbolic links, rights, and killing a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/mirror/copy_job.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/mirror_walk.h"
#include "service/mirror/tests/mirror_test_support.h"
#include "tests/test_support_posix.h"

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
  // A link to a file is copied as the link it is.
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
  char text[16] = {};
  EXPECT_EQ(readlink((root_ / "bak/docs/sub/alias.txt").c_str(), text, sizeof text - 1),
            5);
  EXPECT_STREQ(text, "a.txt");
  EXPECT_NE(log.find("备份完成"), std::string::npos);
}

// Every failure line counts, and a skipped folder link counts as one too.
TEST_F(MirrorJobPosix, SummaryCountsRefusedFilesUnreadableFoldersAndFolderLinks) {
  MakeFolders(root_ / "src/docs/locked");
  MakeFolders(root_ / "src/docs/new_locked");
  MakeFolders(root_ / "src/docs/new");
  MakeFolders(root_ / "bak/docs/locked");
  MakeFolders(root_ / "elsewhere");
  WriteFileBytes(root_ / "src/docs/locked/x.txt", "x");
  WriteFileBytes(root_ / "src/docs/new_locked/y.txt", "y");
  WriteFileBytes(root_ / "src/docs/ok.txt", "ok");
  WriteFileBytes(root_ / "src/docs/secret.txt", "s");
  WriteFileBytes(root_ / "src/docs/new/open.txt", "o");
  WriteFileBytes(root_ / "src/docs/new/secret.txt", "s");
  ASSERT_EQ(symlink((root_ / "elsewhere").c_str(), (root_ / "src/docs/link").c_str()), 0);
  chmod((root_ / "src/docs/secret.txt").c_str(), 0);
  chmod((root_ / "src/docs/new/secret.txt").c_str(), 0);
  HandOver(root_.path());
  HandOver(program_.path());
  chmod((root_ / "src/docs/locked").c_str(), 0);
  chmod((root_ / "src/docs/new_locked").c_str(), 0);
  RunUnprivileged([&] {
    const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    int lines = 0;
    for (auto at = log.find("备份失败"); at != std::string::npos;
         at = log.find("备份失败", at + 1))
      ++lines;
    // ok.txt, secret.txt, new/open.txt, new/secret.txt; the two folders that
    // cannot be listed and the link are failures, the link also a link.
    EXPECT_EQ(job.Counts(), (JobCounts{4, 2, 3, 5, 1})) << log;
    EXPECT_EQ(static_cast<std::uint64_t>(lines), job.Counts().failures) << log;
    EXPECT_EQ(env_.Warnings(), std::vector<std::string>{job.Summary()});
  });
  chmod((root_ / "src/docs/locked").c_str(), 0755);
  chmod((root_ / "src/docs/new_locked").c_str(), 0755);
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
  // Another's copy folder that the service may neither write in nor change,
  // with the bits the service would give it.
  ASSERT_EQ(chown((root_ / "bak/docs/locked").c_str(), 0, 0), 0);
  chmod((root_ / "bak/docs/locked").c_str(), 0705);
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

// Folders that cannot be read, whether the walk enters them or the tree copy
// meets them, are named in the log; the job goes on and completes.
TEST_F(MirrorJobPosix, UnreadableFoldersAreNamed) {
  const struct {
    const char* name;
    bool has_copy;
    mode_t mode;
  } cases[] = {
      {"old_closed", true, 0000},
      {"old_search_only", true, 0300},
      {"new_closed", false, 0000},
      {"new_search_only", false, 0300},
  };
  MakeFolders(root_ / "bak/docs");
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / "src/docs/open.txt", "o");
  for (const auto& c : cases) {
    MakeFolders(root_ / "src/docs/" + c.name + "/inner");
    WriteFileBytes(root_ / "src/docs/" + c.name + "/inner/f.txt", "f");
    if (c.has_copy) MakeFolders(root_ / "bak/docs/" + c.name);
    // One level down as well, in a new folder that is copied whole.
    MakeFolders(root_ / "src/docs/fresh/" + c.name);
  }
  HandOver(root_.path());
  HandOver(program_.path());
  for (const auto& c : cases) {
    chmod((root_ / "src/docs/" + c.name).c_str(), c.mode);
    chmod((root_ / "src/docs/fresh/" + c.name).c_str(), c.mode);
  }
  RunUnprivileged([&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    const std::string denied = std::strerror(EACCES);
    for (const auto& c : cases) {
      for (const std::string folder : {"src/docs/", "src/docs/fresh/"}) {
        EXPECT_NE(log.find(FailureLine(root_ / folder + c.name, denied)),
                  std::string::npos)
            << folder << c.name << "\n"
            << log;
      }
    }
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/open.txt"), "o");
    EXPECT_NE(log.find("]备份完成!"), std::string::npos);
  });
}

// Runs body in a child process that may hold at most limit descriptors, soft
// and hard, as a process of the service shares them among its jobs.
void RunWithDescriptorLimit(rlim_t limit, const std::function<void()>& body) {
  RunInChild(
      [limit] {
        const rlimit files{limit, limit};
        return setrlimit(RLIMIT_NOFILE, &files) == 0;
      },
      body, "the limited part");
}

// The descriptors a job holds do not grow with the depth of the tree.
TEST_F(MirrorJobPosix, DeepTreesAreMirroredUnderALowDescriptorLimit) {
  constexpr int kLevels = 300;
  std::string folder = root_ / "src/docs/";
  std::vector<std::string> levels;  // each level's path below src/docs, with "/"
  std::string below;
  for (int level = 1; level <= kLevels; ++level) {
    below += "d/";
    levels.push_back(below);
  }
  MakeFolders(root_ / "src/docs/" + levels.back());
  for (int level = 1; level <= kLevels; level += 7) {
    WriteFileBytes(root_ / "src/docs/" + levels[level - 1] + "f.txt",
                   std::to_string(level));
  }
  const auto copied = [&](int level, const std::string& name) {
    return ReadFileBytes(root_ / "bak/docs/" + levels[level - 1] + name);
  };
  RunWithDescriptorLimit(64, [&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    for (int level = 1; level <= kLevels; level += 7) {
      EXPECT_EQ(copied(level, "f.txt"), std::to_string(level)) << level;
    }
    for (const int level : {40, 150, 299}) {
      WriteFileBytes(root_ / "src/docs/" + levels[level - 1] + "added.txt", "added");
    }
    RunJob(root_ / "src/docs", root_ / "bak");
    for (const int level : {40, 150, 299}) {
      EXPECT_EQ(copied(level, "added.txt"), "added") << level;
    }
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  });
}

// The open descriptors of this process, as the kernel lists them.
int OpenDescriptors() {
  int count = 0;
  ListFolder("/proc/self/fd/", [&](const FolderEntry& entry) {
    if (!IsDotEntry(entry.name)) ++count;
  });
  return count;
}

// Several copies in flight hold a bounded number of descriptors however many
// folders the tree has side by side or one below the other: under a low
// limit every file lands, and what the process holds stays well below it.
TEST_F(MirrorJobPosix, WideAndDeepTreesWithCopiesInFlightStayUnderTheLimit) {
  constexpr int kWide = 40;
  constexpr int kDeep = 30;
  std::string deep = "deep/";
  for (int level = 0; level < kDeep; ++level) {
    MakeFolders(root_ / "src/docs/" + deep);
    WriteFileBytes(root_ / "src/docs/" + deep + "f.txt", deep);
    deep += "d/";
  }
  for (int n = 0; n < kWide; ++n) {
    const std::string folder = root_ / "src/docs/wide/" + std::to_string(n) + "/";
    MakeFolders(folder);
    for (const char* name : {"a", "b"}) WriteFileBytes(folder + name, folder + name);
  }
  WriteConfig("[bak_config]\ncopy_threads=8\n");
  RunWithDescriptorLimit(256, [&] {
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread sampler([&] {
      while (!done) {
        most = std::max(most.load(), OpenDescriptors());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    for (int run = 0; run < 2; ++run) {
      // The second run walks folders that exist, and copies one new file in
      // each.
      if (run == 1) {
        for (int n = 0; n < kWide; ++n)
          WriteFileBytes(root_ / "src/docs/wide/" + std::to_string(n) + "/c", "c");
      }
      RunJob(root_ / "src/docs", root_ / "bak");
    }
    done = true;
    sampler.join();
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
    for (int n = 0; n < kWide; n += 7) {
      const std::string folder = root_ / "bak/docs/wide/" + std::to_string(n) + "/";
      EXPECT_EQ(ReadFileBytes(folder + "b"),
                root_ / "src/docs/wide/" + std::to_string(n) + "/b");
      EXPECT_EQ(ReadFileBytes(folder + "c"), "c");
    }
    EXPECT_EQ(
        ReadFileBytes(root_ / "bak/docs/" + deep.substr(0, deep.size() - 2) + "f.txt"),
        deep.substr(0, deep.size() - 2));
    // A share of the limit for the job's pending copies, a few levels of the
    // walk, the pool's folders and its workers' files: well below 256.
    EXPECT_LT(most.load(), 128);
  });
}

// Where look-ups are slow the walk has helpers look up ahead of it: the
// entries of the folder it stands in and the subfolders it enters next, on
// both sides. They only warm caches, so with them on from the start (a slow
// target in all but speed) the job does exactly what it does without them:
// the same copies, counts and lines, deeper than the levels the walk keeps
// open and wider than the helpers, under a low descriptor limit, with a
// folder link, a target folder in a file's place, and copies in flight.
TEST_F(MirrorJobPosix, LookingAheadChangesNothingButTheCaches) {
  const std::string src = root_ / "src/docs/";
  const std::string bak = root_ / "bak/docs/";
  std::vector<std::string> files;
  std::string deep = "deep/";
  for (int level = 0; level < 20; ++level, deep += "d/") {
    MakeFolders(src + deep);
    files.push_back(deep + "f.txt");
  }
  for (int n = 0; n < 60; ++n) {
    const std::string folder = "wide/" + std::to_string(n) + "/";
    MakeFolders(src + folder);
    for (const char* name : {"a", "b", "c"}) files.push_back(folder + name);
  }
  for (const auto& name : files) {
    WriteFileBytes(src + name, name);
    SetFileTimeLocal(src + name, 2024, 3, 5, 10, 0, 0);
  }
  ASSERT_EQ(symlink("../wide", (src + "deep/loop").c_str()), 0);
  // Half the tree is in the target already; one copy there is stale, and
  // one name holds a folder.
  for (std::size_t n = 0; n < files.size(); n += 2) {
    MakeFolders(ExtractFolder(bak + files[n]));
    WriteFileBytes(bak + files[n], files[n]);
    SetFileTimeLocal(bak + files[n], 2024, 3, 5, 10, 0, 0);
  }
  WriteFileBytes(bak + files[4], "stale");
  MakeFolders(bak + files[7]);
  const auto mirror = [&](unsigned copy_threads, JobCounts& counts) {
    std::vector<std::string> lines;
    CopyJob job(
        root_ / "bak/",
        [&](const std::string& path, const std::string& reason) {
          lines.push_back(path + " " + reason);
        },
        &counts);
    job.UseCopyThreads(copy_threads);
    job.LookAheadAfter(std::chrono::microseconds(0));
    MirrorTree(
        job, std::make_shared<const OpenFolder>(src),
        std::make_shared<const OpenFolder>(bak), false, 1,
        [&](const std::string& path, const std::string& reason) {
          lines.push_back(path + " " + reason);
        },
        {}, nullptr);
    job.Finish();
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Sorted, as mirror gives them.
  const std::vector<std::string> expected_lines = {
      src + files[7] + " " + std::string(kTargetNotAFile),
      src + "deep/loop " + std::string(kFolderLinkSkipped)};
  for (const unsigned copy_threads : {1u, 8u}) {
    SCOPED_TRACE(copy_threads);
    RunWithDescriptorLimit(256, [&] {
      JobCounts first;
      EXPECT_EQ(mirror(copy_threads, first), expected_lines);
      // Every odd file but the folder's, and the stale one.
      EXPECT_EQ(first.files_copied, files.size() / 2 - 1 + 1);
      EXPECT_EQ(first.files_examined, files.size());
      for (std::size_t n = 0; n < files.size(); ++n) {
        if (n == 7) continue;
        EXPECT_EQ(ReadFileBytes(bak + files[n]), files[n]) << files[n];
        EXPECT_TRUE(SameFileStamp(src + files[n], bak + files[n])) << files[n];
      }
      JobCounts again;
      EXPECT_EQ(mirror(copy_threads, again), expected_lines);
      EXPECT_EQ(again.files_copied, 0u);
      EXPECT_EQ(again.files_examined, files.size());
    });
    // The next round starts from the same half-filled target.
    for (std::size_t n = 1; n < files.size(); n += 2) {
      if (n != 7) {
        ASSERT_TRUE(RemoveFile(bak + files[n]));
      }
    }
    WriteFileBytes(bak + files[4], "stale");
  }
}

// With no descriptor to spare, a folder does not open and says why instead
// of looking like an empty folder; what is already open still answers.
TEST(OpenFolderPosix, AShortageOfDescriptorsIsAFailureWithItsReason) {
  TempDir dir;
  MakeFolders(dir / "d/inner");
  WriteFileBytes(dir / "d/f", "f");
  RunWithDescriptorLimit(64, [&] {
    const OpenFolder held(dir / "d/");
    std::vector<int> spare;
    for (int fd; (fd = dup(0)) >= 0;) spare.push_back(fd);
    const std::string too_many = std::strerror(EMFILE);
    int entries = 0;
    const auto count = [&](const FolderEntry&) { ++entries; };
    EXPECT_FALSE(ListFolder(dir / "d/", count));
    EXPECT_EQ(LastSystemErrorText(), too_many);
    const OpenFolder unheld(dir / "d/");
    EXPECT_FALSE(unheld.ok());
    EXPECT_EQ(unheld.Error(), too_many);
    EXPECT_FALSE(unheld.List(count));
    EXPECT_EQ(LastSystemErrorText(), too_many);
    const OpenFolder inner(held, "inner");
    EXPECT_FALSE(inner.ok());
    EXPECT_EQ(inner.Error(), too_many);
    EXPECT_EQ(entries, 0);
    EXPECT_TRUE(held.FileStamp("f").has_value());
    EXPECT_TRUE(held.HasFolder("inner"));
    for (const int fd : spare) close(fd);
  });
}

// A path longer than the kernel takes whole, in a new folder (the tree copy)
// and in an existing one (the walk).
TEST_F(MirrorJobPosix, FilesPastThePathLimitAreMirrored) {
  std::string relative;
  const std::string name(250, 'n');
  while (relative.size() < 5000) relative += name + "/";
  std::string source = root_ / "src/docs/";
  MakeFolders(source);
  for (std::size_t at = 0; (at = relative.find('/', at + 1)) != std::string::npos;) {
    ASSERT_TRUE(CreateFolder(source + relative.substr(0, at))) << LastSystemErrorText();
  }
  const auto put = [&](const std::string& content, int day) {
    const std::string bytes = root_ / "bytes";
    RemoveFile(bytes);
    WriteFileBytes(bytes, content);
    SetFileTimeLocal(bytes, 2020, 1, day, 0, 0, 0);
    RemoveFile(source + relative + "f.txt");
    ASSERT_EQ(CopyToNewFile(bytes, source + relative + "f.txt"), NewCopy::kDone);
  };
  const auto copy_of = [&]() {
    const std::string back = root_ / "back";
    RemoveFile(back);
    const std::string copy = root_ / "bak/docs/" + relative + "f.txt";
    if (!FileExists(copy)) return std::string("(missing)");
    CopyToNewFile(copy, back);
    return ReadFileBytes(back);
  };
  put("first", 1);
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(copy_of(), "first");
  put("second", 2);
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(copy_of(), "second");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// Kills a process while it replaces a copy: the child may write no more than
// half of the source into any file, so the kernel kills it (SIGXFSZ) in the
// middle of writing the temporary file.
TEST(CopyOneFileCrash, KilledWhileReplacingLeavesThePreviousCopyWhole) {
  TempDir dir;
  MakeFolders(dir / "src");
  MakeFolders(dir / "bak");
  const std::string source = dir / "src/f.bin";
  const std::string copy = dir / "bak/f.bin";
  constexpr rlim_t kSize = 8 << 20;
  WriteFileBytes(source, std::string(kSize, 'n'));
  const std::string previous(1 << 20, 'p');
  WriteFileBytes(copy, previous);

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit half{kSize / 2, kSize / 2};
    setrlimit(RLIMIT_FSIZE, &half);
    try {
      CopyOneFile(source, copy);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  std::vector<std::string> temps;
  ListFolder(dir / "bak/", [&](const FolderEntry& entry) {
    if (IsTempName(entry.name)) temps.push_back(entry.name);
  });
  ASSERT_EQ(temps.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat((dir / "bak/" + temps[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kSize / 2));

  EXPECT_EQ(ReadFileBytes(copy), previous);
  // The next backup of the folder replaces the copy and removes the leftover.
  {
    CopyJob job(dir / "bak", [](const std::string& path, const std::string& reason) {
      ADD_FAILURE() << path << ": " << reason;
    });
    MirrorTree(job, std::make_shared<const OpenFolder>(dir / "src/"),
               std::make_shared<const OpenFolder>(dir / "bak/"), false, 1,
               [](const std::string& path, const std::string& reason) {
                 ADD_FAILURE() << path << ": " << reason;
               });
    job.Finish();
  }
  EXPECT_EQ(ReadFileBytes(copy).size(), kSize);
  EXPECT_FALSE(FileExists(dir / "bak/" + temps[0]));
}

// A copy keeps its source's owner, and with it the setuid, setgid and sticky
// bits: a setuid program of another user stays that user's, never root's.
TEST(CopyOneFilePosix, SpecialModeBitsComeWithTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files of another user";
  TempDir dir;
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    mode_t expected;
  } rows[] = {
      {"other-setuid", 65534, 04755, 04755},
      {"other-setgid-sticky", 65534, 03775, 03775},
      {"own-setuid", 0, 04755, 04755},
      {"own-plain", 0, 0640, 0640},
  };
  for (const auto& row : rows) {
    const std::string source = dir / row.name;
    WriteFileBytes(source, "#!/bin/sh\n");
    ASSERT_EQ(chown(source.c_str(), row.owner, 0), 0);
    ASSERT_EQ(chmod(source.c_str(), row.mode), 0);
    const std::string copy = dir / (std::string("copy/") + row.name);
    CopyOneFile(source, copy);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.expected) << row.name;
    EXPECT_EQ(st.st_uid, row.owner) << row.name;
  }
}

// A folder the job is about to make on another disk than its target's stops
// the job with one line and writes nothing there: the target's disk went away
// and its mount point leads to the disk below.
TEST_F(MirrorJobPosix, FolderOnAnotherDiskStopsTheJob) {
  char other_template[] = "/dev/shm/bv-other-disk.XXXXXX";
  ASSERT_NE(mkdtemp(other_template), nullptr);
  const std::string other = other_template;
  struct Remove {
    std::string path;
    ~Remove() { RemoveTree(path); }
  } remove{other};
  const auto here = FolderDevice(root_.path());
  const auto there = FolderDevice(other);
  if (!here || !there || *here == *there) GTEST_SKIP() << "/dev/shm is on the same disk";
  MakeFolders(root_ / "src/docs/sub/new");
  WriteFileBytes(root_ / "src/docs/sub/a.txt", "a");
  WriteFileBytes(root_ / "src/docs/sub/new/b.txt", "b");
  MakeFolders(root_ / "bak/docs");
  {
    CopyJob job(root_ / "bak/docs",
                [](const std::string& path, const std::string& reason) {
                  ADD_FAILURE() << path << ": " << reason;
                });
    EXPECT_THROW(
        CopyOneFile(job, root_ / "src/docs/sub/a.txt", other + "/docs/sub/a.txt"),
        TargetDiskGone);
    EXPECT_THROW(CopyDirectoryTree(job, root_ / "src/docs", other + "/docs",
                                   [](const std::string&, const std::string&) {}),
                 TargetDiskGone);
  }
  EXPECT_EQ(CountEntries(other), 0);

  // The whole job, where a folder of the target is now a link to the other
  // disk: the link is never entered; its folder gets a line and the rest of
  // the job goes on.
  ASSERT_EQ(symlink(other.c_str(), (root_ / "bak/docs/sub").c_str()), 0);
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(root_ / "src/docs/sub", kTargetNotAFolder)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("备份完成"), std::string::npos) << log;
  EXPECT_EQ(env_.Warnings(), std::vector<std::string>{job.Summary()});
  EXPECT_EQ(CountEntries(other), 0);
}

// Whatever number of copies is in flight, every copy lands whole under its
// own name, the summary counts exactly what landed, and every failure
// (refused on a worker, or by the walk) names its file once. A big, sparse
// file passes through the pool beside the small ones.
TEST_F(MirrorJobPosix, CopiesInFlightKeepCountsAndFailureLinesExact) {
  struct Case {
    const char* copy_threads;
  };
  const Case cases[] = {{"1"}, {"2"}, {"8"}, {"0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("copy_threads=") + c.copy_threads);
    const std::string src = root_ / "src/docs/";
    const std::string bak = root_ / "bak/docs/";
    MakeFolders(src + "old");
    MakeFolders(src + "leaf");
    MakeFolders(src + "mixed/sub");
    MakeFolders(bak + "old/blocked.txt");
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t bytes = 0;
    for (int n = 0; n < 40; ++n) {
      for (const char* folder : {"old/", "leaf/", "mixed/", "mixed/sub/"}) {
        if (n >= 10 && std::string(folder) != "old/") continue;
        const std::string name = folder + std::to_string(n) + ".txt";
        files.emplace_back(name,
                           std::string(static_cast<std::size_t>(n) * 97, 'a' + n % 26));
        WriteFileBytes(src + name, files.back().second);
        bytes += files.back().second.size();
      }
    }
    {
      // 20 MiB long, one block of data: big to the pool, quick to copy.
      std::FILE* big = std::fopen((src + "old/big.bin").c_str(), "wb");
      ASSERT_NE(big, nullptr);
      std::fseek(big, 20 << 20, SEEK_SET);
      std::fputs("end", big);
      std::fclose(big);
      bytes += (20 << 20) + 3;
    }
    WriteFileBytes(src + "old/blocked.txt", "blocked");
    ASSERT_EQ(mkfifo((src + "old/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((src + "leaf/pipe").c_str(), 0600), 0);
    WriteConfig(std::string("[bak_config]\ncopy_threads=") + c.copy_threads + "\n");

    const std::size_t logged = Log().size();
    const JobCounts first = RunJob(root_ / "src/docs", root_ / "bak").Counts();
    const std::uint64_t examined = files.size() + 4;  // big, blocked and two pipes
    EXPECT_EQ(first, (JobCounts{examined, files.size() + 1, bytes, 3, 0}));
    const std::string log = Log().substr(logged);
    for (const auto& [path, reason] :
         {std::pair{src + "old/pipe", std::string("not a regular file")},
          std::pair{src + "leaf/pipe", std::string("not a regular file")},
          std::pair{src + "old/blocked.txt", std::string(kTargetNotAFile)}}) {
      const std::string line = FailureLine(path, reason);
      const auto at = log.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
    }
    for (const auto& [name, content] : files) {
      EXPECT_EQ(ReadFileBytes(bak + name), content) << name;
      EXPECT_TRUE(SameFileStamp(src + name, bak + name)) << name;
    }
    EXPECT_TRUE(SameFileStamp(src + "old/big.bin", bak + "old/big.bin"));
    for (const char* folder : {"", "old", "leaf", "mixed", "mixed/sub"}) {
      ListFolder(bak + folder + "/", [&](const FolderEntry& entry) {
        EXPECT_FALSE(IsTempName(entry.name)) << folder << "/" << entry.name;
      });
    }
    // Nothing changed: nothing copied, the same failures.
    const JobCounts again = RunJob(root_ / "src/docs", root_ / "bak").Counts();
    EXPECT_EQ(again, (JobCounts{examined, 0, 0, 3, 0}));
    RemoveTree(root_ / "src");
    RemoveTree(root_ / "bak");
  }
}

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
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
}

// The walk judges readability from the rights instead of opening each file;
// a source that cannot be read still has no stamp, so it is tried and logged
// even when its time matches the copy's, and an unreadable copy is replaced.
TEST_F(MirrorJobPosix, UnreadableFilesHaveNoStampEvenWhenTheTimesMatch) {
  MakeFolders(root_ / "src/docs");
  MakeFolders(root_ / "bak/docs");
  const struct {
    const char* name;
    mode_t source_mode;
    bool source_owned_by_root;
    mode_t copy_mode;
    bool logged;
    const char* copy_after;
  } cases[] = {
      {"owner_without_read.txt", 0200, false, 0644, true, "old"},
      {"other_without_read.txt", 0600, true, 0644, true, "old"},
      {"readable_by_all.txt", 0644, true, 0644, false, "old"},
      {"copy_without_read.txt", 0644, false, 0200, false, "new"},
  };
  const auto src = [&](const char* name) { return root_ / "src/docs/" + name; };
  const auto bak = [&](const char* name) { return root_ / "bak/docs/" + name; };
  for (const auto& c : cases) {
    WriteFileBytes(src(c.name), "new");
    WriteFileBytes(bak(c.name), "old");
    SetFileTimeLocal(src(c.name), 2020, 1, 2, 3, 4, 6);
    SetFileTimeLocal(bak(c.name), 2020, 1, 2, 3, 4, 6);
  }
  HandOver(root_.path());
  HandOver(program_.path());
  for (const auto& c : cases) {
    if (c.source_owned_by_root) {
      ASSERT_EQ(chown((src(c.name)).c_str(), 0, 0), 0);
    }
    chmod((src(c.name)).c_str(), c.source_mode);
    chmod((bak(c.name)).c_str(), c.copy_mode);
  }
  RunUnprivileged([&] { RunJob(root_ / "src/docs", root_ / "bak"); });
  const std::string log = Log();
  const std::string denied = std::strerror(EACCES);
  for (const auto& c : cases) {
    EXPECT_EQ(log.find(FailureLine(src(c.name), denied)) != std::string::npos, c.logged)
        << c.name << "\n"
        << log;
    EXPECT_EQ(ReadFileBytes(bak(c.name)), c.copy_after) << c.name;
  }
}

// An open folder looks at a name itself, never at what a link leads to: only
// regular files have stamps, only real folders are folders, and a subfolder
// that is a link does not open.
TEST(OpenFolderPosix, LookUpsNeverFollowALink) {
  TempDir dir;
  MakeFolders(dir / "d/inner");
  WriteFileBytes(dir / "f", "f");
  WriteFileBytes(dir / "d/g", "g");
  SetFileTimeLocal(dir / "f", 2021, 6, 7, 8, 9, 11);
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
  ASSERT_EQ(symlink("f", (dir / "lf").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "ld").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);

  const std::string folder = dir / "";
  const OpenFolder open(folder);
  using Kind = FileState::Kind;
  const struct {
    const char* name;
    bool stamp;
    bool folder;
    std::optional<Kind> kind;
  } rows[] = {
      {"f", true, false, Kind::kFile},       {"d", false, true, Kind::kFolder},
      {"p", false, false, Kind::kOther},     {"lf", false, false, Kind::kLink},
      {"ld", false, false, Kind::kLink},     {"dangling", false, false, Kind::kLink},
      {"device", false, false, Kind::kLink}, {"missing", false, false, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(open.FileStamp(row.name).has_value(), row.stamp) << row.name;
    EXPECT_EQ(open.FileStamp(row.name), ReadFileStamp(folder + row.name)) << row.name;
    EXPECT_EQ(open.HasFolder(row.name), row.folder) << row.name;
    const auto state = open.State(row.name);
    EXPECT_EQ(state ? std::optional<Kind>(state->kind) : std::nullopt, row.kind)
        << row.name;
    const OpenFolder sub(open, row.name);
    EXPECT_EQ(sub.ok(), row.folder) << row.name;
  }
  EXPECT_EQ(open.FileStamp("f")->second, 10);
  EXPECT_EQ(open.State("f")->size, 1u);
  EXPECT_EQ(open.LinkText("lf"), "f");
  EXPECT_EQ(open.LinkText("f"), std::nullopt);

  const OpenFolder sub(open, "d");
  EXPECT_EQ(sub.FileStamp("g"), ReadFileStamp(folder + "d/g"));
  EXPECT_TRUE(sub.HasFolder("inner"));
  std::vector<std::string> names;
  sub.List([&](const FolderEntry& entry) {
    if (!IsDotEntry(entry.name)) names.push_back(entry.name);
  });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"g", "inner"}));

  const OpenFolder missing(folder + "missing/");
  const OpenFolder below_missing(missing, "d");
  for (const OpenFolder* nowhere : {&missing, &below_missing}) {
    EXPECT_FALSE(nowhere->ok());
    EXPECT_FALSE(nowhere->FileStamp("f").has_value());
    EXPECT_FALSE(nowhere->HasFolder("d"));
    int entries = 0;
    nowhere->List([&](const FolderEntry&) { ++entries; });
    EXPECT_EQ(entries, 0);
  }
}

// A folder let go of is taken back through its child, but only while the
// child still lies in it.
TEST(OpenFolderPosix, AReleasedFolderIsTakenBackOnlyWhereItWas) {
  TempDir dir;
  MakeFolders(dir / "a/b");
  MakeFolders(dir / "elsewhere");
  WriteFileBytes(dir / "a/f", "f");
  const OpenFolder root(dir / "");
  const OpenFolder a(root, "a");
  const OpenFolder b(a, "b");
  a.Release();
  EXPECT_FALSE(a.ok());
  EXPECT_TRUE(a.Reacquire(b));
  EXPECT_TRUE(a.State("f").has_value());
  a.Release();
  ASSERT_EQ(rename((dir / "a/b").c_str(), (dir / "elsewhere/b").c_str()), 0);
  EXPECT_FALSE(a.Reacquire(b));
  EXPECT_FALSE(a.ok());
}

}  // namespace
}  // namespace bv::test
