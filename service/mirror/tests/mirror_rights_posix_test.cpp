// The backup run as root with an ordinary user standing by: rights are kept,
// no link is followed in a source or a target, no terminal is ever opened;
// and every change is backed up under its own name.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/tests/mirror_test_support.h"
#include "tests/test_support_posix.h"

namespace bv::test {
namespace {

// A user who is neither root nor the one standing by.
constexpr uid_t kOther = 1234;

class MirrorRights : public MirrorJobTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as the service runs";
  }
};

using MirrorNames = MirrorJobTest;

std::string Xattr(const std::string& path, const char* name) {
  char value[512];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

bool CanRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void SetFacl(const std::string& args, const std::string& path) {
  ASSERT_EQ(std::system(("setfacl " + args + " '" + path + "'").c_str()), 0) << args;
}

// Every regular file below folder whose content is text, links not followed.
std::vector<std::string> FilesHolding(const std::string& folder,
                                      const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
        ReadFileBytes(it->path().string()) == text) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

TEST_F(MirrorRights, OwnerGroupModeAndAccessListsAreKept) {
  MakeFolders(root_ / "src/docs/private/inner");
  WriteFileBytes(root_ / "src/docs/private/f.txt", "private");
  WriteFileBytes(root_ / "src/docs/acl.txt", "acl");
  WriteFileBytes(root_ / "src/docs/shared.txt", "shared");
  HandOver(root_.path());
  HandOver(program_.path());
  ASSERT_EQ(chown((root_ / "src/docs/private").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown((root_ / "src/docs/private/f.txt").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod((root_ / "src/docs/private").c_str(), 0700), 0);
  ASSERT_EQ(chmod((root_ / "src/docs/private/inner").c_str(), 02750), 0);
  ASSERT_EQ(chmod((root_ / "src/docs/private/f.txt").c_str(), 0644), 0);
  ASSERT_EQ(chown((root_ / "src/docs/acl.txt").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod((root_ / "src/docs/acl.txt").c_str(), 0600), 0);
  SetFacl("-m u:65534:r", root_ / "src/docs/acl.txt");
  SetFacl("-d -m u:65534:rx", root_ / "src/docs/private/inner");
  ASSERT_EQ(
      setxattr((root_ / "src/docs/shared.txt").c_str(), "user.origin", "here", 4, 0), 0);

  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();

  for (const char* path : {"docs", "docs/private", "docs/private/inner",
                           "docs/private/f.txt", "docs/acl.txt", "docs/shared.txt"}) {
    struct stat source {
    }, copy{};
    ASSERT_EQ(lstat((root_ / "src/" + path).c_str(), &source), 0) << path;
    ASSERT_EQ(lstat((root_ / "bak/" + path).c_str(), &copy), 0) << path;
    EXPECT_EQ(copy.st_uid, source.st_uid) << path;
    EXPECT_EQ(copy.st_gid, source.st_gid) << path;
    EXPECT_EQ(copy.st_mode, source.st_mode) << path;
    for (const char* name :
         {"system.posix_acl_access", "system.posix_acl_default", "user.origin"}) {
      EXPECT_EQ(Xattr(root_ / "bak/" + path, name), Xattr(root_ / "src/" + path, name))
          << path << " " << name;
    }
  }
  EXPECT_NE(Xattr(root_ / "bak/docs/acl.txt", "system.posix_acl_access"), "(none)");

  // She reads from the backup exactly what she reads in the source.
  RunUnprivileged([&] {
    for (const char* path : {"docs/private/f.txt", "docs/acl.txt", "docs/shared.txt"}) {
      EXPECT_EQ(CanRead(root_ / "bak/" + path), CanRead(root_ / "src/" + path)) << path;
    }
    EXPECT_FALSE(CanRead(root_ / "bak/docs/private/f.txt"));
    EXPECT_TRUE(CanRead(root_ / "bak/docs/acl.txt"));
  });
}

// Where the copy cannot take its source's owner it is the service's, with
// its source's bits for the owner and for everyone else (execute bits too),
// without setuid, and with no failure line for that.
TEST_F(MirrorRights, ACopyWithoutItsOwnerKeepsTheOwnersAndOthersBits) {
  MakeFolders(root_ / "src/docs/open");
  MakeFolders(root_ / "bak");
  WriteFileBytes(root_ / "src/docs/open/f.txt", "f");
  ASSERT_EQ(chmod((root_ / "src/docs/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((root_ / "src/docs/open/f.txt").c_str(), 04777), 0);
  HandOver(root_.path());
  HandOver(program_.path());
  ASSERT_EQ(chown((root_ / "src/docs/open/f.txt").c_str(), kOther, kOther), 0);
  // The service as an ordinary user cannot give a copy another's owner.
  RunUnprivileged([&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  });
  struct stat copy {};
  ASSERT_EQ(stat((root_ / "bak/docs/open/f.txt").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 07777, 0707u);
  EXPECT_EQ(copy.st_uid, 65534u);
  ASSERT_EQ(stat((root_ / "bak/docs/open").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 07777, 0777u);  // the service's own folder, owner kept
}

// She: an ordinary user who can write in part of the target, because the
// source holds a folder open to all (a shared 1777 one, mirrored as such) and
// a folder of her own. Whatever she does there before or between backups,
// every entry of the mirror ends with its source's owner, group, mode and
// access lists, or a failure line names it.
constexpr uid_t kHer = 65534;

void Own(const std::string& path, uid_t user, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void SetTimes(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The rights of path as a text that compares whole: owner, group, mode, and
// both access lists.
std::string Rights(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  std::string rights = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                       std::to_string(st.st_mode & 07777);
  if (!S_ISLNK(st.st_mode)) {
    for (const char* list : {"system.posix_acl_access", "system.posix_acl_default"})
      rights += " " + Xattr(path, list);
  }
  return rights;
}

TEST_F(MirrorRights, EveryEntryEndsWithItsSourcesRightsWhateverWasDoneToTheTarget) {
  const std::string src = root_ / "src/share/";
  const std::string bak = root_ / "bak/share/";
  const std::string versions = root_ / "bak/share.versions/";
  const struct Row {
    const char* name;
    // Source entries whose copies are compared, below share/.
    std::vector<std::string> entries;
    // Before the first backup (sources made), between it and the second.
    std::function<void()> before;
    std::function<void()> between;
    // Anything else the row shows, after the second backup.
    std::function<void(const std::string& log)> check;
  } rows[] = {
      {"tightened folder and file",
       {"pub", "pub/old.txt", "pub/new.txt"},
       [&] {
         MakeFolders(src + "pub");
         WriteFileBytes(src + "pub/old.txt", "alice's old");
         Own(src + "pub", kOther, 0755);
         Own(src + "pub/old.txt", kOther, 0644);
       },
       [&] {
         ASSERT_EQ(chmod((src + "pub").c_str(), 0700), 0);
         ASSERT_EQ(chmod((src + "pub/old.txt").c_str(), 0600), 0);
         WriteFileBytes(src + "pub/new.txt", "alice's new");
         Own(src + "pub/new.txt", kOther, 0644);
       },
       [&](const std::string&) {
         RunUnprivileged([&] { EXPECT_FALSE(CanRead(bak + "pub/new.txt")); });
       }},
      {"folder planted before the first backup",
       {"priv", "priv/a.txt"},
       [&] {
         MakeFolders(src + "priv");
         WriteFileBytes(src + "priv/a.txt", "alice's");
         Own(src + "priv", kOther, 0700);
         Own(src + "priv/a.txt", kOther, 0644);
         MakeFolders(bak + "priv");
         Own(bak + "priv", kHer, 0777);
         SetFacl("-d -m u:65534:rwx", bak + "priv");
       },
       [] {},
       [&](const std::string&) {
         RunUnprivileged([&] { EXPECT_FALSE(CanRead(bak + "priv/a.txt")); });
       }},
      {"planted version folder",
       {"v.txt"},
       [&] {
         WriteFileBytes(src + "v.txt", "alice's first");
         Own(src + "v.txt", kOther, 0600);
         // The versions folder and the next backup's version folder, hers.
         MakeFolders(versions + "2024-03-05 10-00-00");
         Own(root_ / "bak/share.versions", kHer, 0777);
         Own(versions + "2024-03-05 10-00-00", kHer, 0777);
       },
       [&] {
         WriteFileBytes(src + "v.txt", "alice's second, longer");
         Own(src + "v.txt", kOther, 0600);
       },
       [&](const std::string&) {
         EXPECT_EQ(CountEntries(versions + "2024-03-05 10-00-00"), 0);
         EXPECT_EQ(ReadFileBytes(versions + "2024-03-05 10-00-01/v.txt"),
                   "alice's first");
         for (const std::string& folder : {versions, versions + "2024-03-05 10-00-01"}) {
           struct stat st {};
           ASSERT_EQ(stat(folder.c_str(), &st), 0);
           EXPECT_EQ(st.st_uid, 0u) << folder;
           EXPECT_EQ(st.st_mode & 022, 0u) << folder;
           EXPECT_EQ(Xattr(folder, "system.posix_acl_default"), "(none)") << folder;
         }
       }},
      {"default access list on a mirror folder",
       {"hers", "hers/alice.txt"},
       [&] {
         MakeFolders(src + "hers");
         Own(src + "hers", kHer, 0777);
       },
       [&] {
         SetFacl("-d -m u:65534:rwx", bak + "hers");
         WriteFileBytes(src + "hers/alice.txt", "alice's");
         Own(src + "hers/alice.txt", kOther, 0640);
       },
       [&](const std::string&) {
         RunUnprivileged([&] { EXPECT_FALSE(CanRead(bak + "hers/alice.txt")); });
       }},
      {"planted copy of the same size and time",
       {"report.txt"},
       [&] {
         WriteFileBytes(src + "report.txt", "alice's report");
         Own(src + "report.txt", kOther, 0600);
         SetTimes(src + "report.txt", 1'700'000'000);
         WriteFileBytes(bak + "report.txt", "her own lines!");
         Own(bak + "report.txt", kHer, 0644);
         SetTimes(bak + "report.txt", 1'700'000'000);
       },
       [] {},
       [&](const std::string& log) {
         EXPECT_EQ(ReadFileBytes(bak + "report.txt"), "alice's report");
         EXPECT_NE(log.find("失败0个"), std::string::npos) << log;
       }},
      {"link that becomes a file, and back",
       {"l", "m"},
       [&] {
         ASSERT_EQ(symlink("a", (src + "l").c_str()), 0);
         WriteFileBytes(src + "m", "alice's m");
         Own(src + "m", kOther, 0644);
       },
       [&] {
         ASSERT_EQ(unlink((src + "l").c_str()), 0);
         WriteFileBytes(src + "l", "alice's l");
         Own(src + "l", kOther, 0640);
         ASSERT_EQ(unlink((src + "m").c_str()), 0);
         ASSERT_EQ(symlink("b", (src + "m").c_str()), 0);
       },
       [&](const std::string& log) {
         EXPECT_EQ(ReadFileBytes(bak + "l"), "alice's l");
         EXPECT_NE(log.find("失败0个"), std::string::npos) << log;
       }},
      {"version folder dated ahead",
       {"f.txt"},
       [&] {
         WriteFileBytes(src + "f.txt", "alice's");
         Own(src + "f.txt", kOther, 0644);
         // The only real history, and hers from the future.
         MakeFolders(versions + "2024-02-01 10-00-00");
         WriteFileBytes(versions + "2024-02-01 10-00-00/f.txt", "history");
         MakeFolders(versions + "2099-01-01 00-00-00");
         Own(versions + "2099-01-01 00-00-00", kHer, 0777);
       },
       [] {},
       [&](const std::string& log) {
         EXPECT_EQ(ReadFileBytes(versions + "2024-02-01 10-00-00/f.txt"), "history");
         EXPECT_NE(log.find("2099-01-01 00-00-00]的日期晚于当前时间"), std::string::npos)
             << log;
       }},
  };
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveTree(root_ / "src");
    RemoveTree(root_ / "bak");
    RemoveTree(program_ / "Log");
    MakeFolders(src);
    MakeFolders(bak);
    ASSERT_EQ(chmod(src.c_str(), 01777), 0);
    ASSERT_EQ(chmod(bak.c_str(), 01777), 0);
    WriteConfig("[bak_config]\r\nkeep_days=30\r\n");
    row.before();
    env_.SetNow({2024, 3, 5, 9, 0, 0, 0});
    TSearchFileThread(src, root_ / "bak", IniFile(program_ / "jdbak.ini"),
                      DateTime{2024, 3, 5, 9, 0, 0, 0})
        .RunJob();
    row.between();
    env_.SetNow({2024, 3, 5, 10, 0, 0, 0});
    TSearchFileThread(src, root_ / "bak", IniFile(program_ / "jdbak.ini"),
                      DateTime{2024, 3, 5, 10, 0, 0, 0})
        .RunJob();
    const std::string log = Log();
    EXPECT_EQ(Rights(bak), Rights(src));
    for (const auto& entry : row.entries) {
      if (log.find(FailureLine(src + entry, "")) != std::string::npos) continue;
      EXPECT_EQ(Rights(bak + entry), Rights(src + entry)) << entry << "\n" << log;
    }
    row.check(log);
  }
}

// Her own folder in the mirror, where she renames another user's copy over
// every new entry while the service makes a link there: the service never
// gives her (or anyone) a file it did not make, whichever moment she meets.
TEST_F(MirrorRights, ALinkWhoseNameIsRacedNeverGivesAwayAnotherFile) {
  const std::string src = root_ / "src/docs/hers/";
  const std::string bak = root_ / "bak/docs/hers/";
  MakeFolders(src);
  Own(src, kHer, 0755);
  WriteFileBytes(src + "alice.txt", "alice's");
  Own(src + "alice.txt", kOther, 0600);
  ASSERT_EQ(symlink("x", (src + "l").c_str()), 0);
  ASSERT_EQ(lchown((src + "l").c_str(), kHer, kHer), 0);
  RunJob(root_ / "src/docs", root_ / "bak");
  std::atomic<bool> stop{false};
  // Each new name is answered at once with a rename of alice's copy over it.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, bak.c_str(), IN_CREATE), 0);
  std::thread racer([&] {
    alignas(inotify_event) char events[4096];
    while (!stop) {
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len != 0 && IsTempName(event->name))
          rename((bak + "alice.txt").c_str(), (bak + event->name).c_str());
      }
    }
  });
  // Whatever the service wrote through a swapped name shows at once, before
  // the next backup replaces it.
  const auto given_away = [&] {
    for (const auto& path : FilesHolding(root_ / "bak", "alice's")) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && st.st_uid != kOther) return path;
    }
    return std::string();
  };
  for (int run = 0; run < 60; ++run) {
    // A new text, so that the link is made again.
    ASSERT_EQ(unlink((src + "l").c_str()), 0);
    ASSERT_EQ(symlink(std::to_string(run).c_str(), (src + "l").c_str()), 0);
    ASSERT_EQ(lchown((src + "l").c_str(), kHer, kHer), 0);
    RunJob(root_ / "src/docs", root_ / "bak");
    const std::string given = given_away();
    EXPECT_EQ(given, "") << "run " << run;
    if (!given.empty()) break;
  }
  stop = true;
  racer.join();
  close(watch);
}

// A group member who watches the target while copies are written: a copy
// whose access list shuts its owning group out never opens to that group,
// not even between its content and its list.
TEST_F(MirrorRights, NoGroupMemberReadsACopyBeforeItsAccessList) {
  constexpr gid_t kGroup = 4321;
  const std::string src = root_ / "src/docs/";
  const std::string bak = root_ / "bak/docs/";
  MakeFolders(src);
  MakeFolders(bak);
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "bak").c_str(), 0755), 0);
  ASSERT_EQ(chmod(bak.c_str(), 0755), 0);
  // Many copies a backup, so that each flush covers many moments to watch.
  constexpr int kFiles = 16;
  const auto secret = [&](int n) { return src + "s" + std::to_string(n) + ".txt"; };
  for (int n = 0; n < kFiles; ++n) {
    WriteFileBytes(secret(n), "secret");
    ASSERT_EQ(chown(secret(n).c_str(), kOther, kGroup), 0);
    ASSERT_EQ(chmod(secret(n).c_str(), 0640), 0);
    // Named user may read; the owning group may not, though the mask says r.
    SetFacl("-m g::-,u:4322:r", secret(n));
  }
  const pid_t watcher = fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kHer) != 0) _exit(2);
    // Each change of a copy's rights is heard at once and answered with an
    // open, so the moment between two steps is where the open lands.
    const int watch = inotify_init1(IN_NONBLOCK);
    const int folder = open(bak.c_str(), O_RDONLY | O_DIRECTORY);
    if (watch < 0 || folder < 0 ||
        inotify_add_watch(watch, bak.c_str(), IN_ATTRIB | IN_CREATE) < 0)
      _exit(3);
    int read = 0;
    alignas(inotify_event) char events[4096];
    while (access((root_ / "stop").c_str(), F_OK) != 0) {
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const int fd = openat(folder, event->name, O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
          ++read;
          close(fd);
        }
      }
    }
    _exit(read == 0 ? 0 : 1);
  }
  for (int run = 0; run < 6; ++run) {
    for (int n = 0; n < kFiles; ++n)
      WriteFileBytes(secret(n), "secret " + std::to_string(run));
    RunJob(root_ / "src/docs", root_ / "bak");
  }
  WriteFileBytes(root_ / "stop", "");
  int status = 0;
  waitpid(watcher, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the group read a copy (status " << status << ")";
  EXPECT_EQ(Rights(bak + "s0.txt"), Rights(secret(0)));
}

TEST_F(MirrorRights, LinksToOthersFilesAreCopiedAsLinksNeverRead) {
  MakeFolders(root_ / "other");
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / "other/salaries.txt", "salary");
  ASSERT_EQ(chmod((root_ / "other").c_str(), 0700), 0);
  const std::string target = root_ / "other/salaries.txt";
  ASSERT_EQ(symlink(target.c_str(), (root_ / "src/docs/s.txt").c_str()), 0);
  HandOver(root_ / "src");
  HandOver(program_.path());
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);

  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  EXPECT_EQ(job.Counts().files_copied, 1u);
  EXPECT_EQ(job.Counts().bytes_copied, 0u);
  char text[512] = {};
  ASSERT_GT(readlink((root_ / "bak/docs/s.txt").c_str(), text, sizeof text - 1), 0);
  EXPECT_EQ(text, target);
  EXPECT_TRUE(FilesHolding(root_ / "bak", "salary").empty());
  RunUnprivileged([&] { EXPECT_FALSE(CanRead(root_ / "bak/docs/s.txt")); });
  // Unchanged, the link is not copied again.
  EXPECT_EQ(RunJob(root_ / "src/docs", root_ / "bak").Counts().files_copied, 0u);
}

// Her subfolder swapped for a link to a root-only folder, over and over while
// backups run: whatever moment the swap meets, the walk never enters it.
TEST_F(MirrorRights, AFolderSwappedForALinkMidCopyIsNeverEntered) {
  MakeFolders(root_ / "other");
  WriteFileBytes(root_ / "other/salaries.txt", "salary");
  ASSERT_EQ(chmod((root_ / "other").c_str(), 0700), 0);
  MakeFolders(root_ / "src/docs/sub");
  for (int i = 0; i < 50; ++i)
    WriteFileBytes(root_ / "src/docs/f" + std::to_string(i), std::string(4096, 'x'));
  WriteFileBytes(root_ / "src/docs/sub/mine.txt", "mine");
  const std::string link = root_ / "src/docs/link";
  ASSERT_EQ(symlink((root_ / "other").c_str(), link.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string sub = root_ / "src/docs/sub";
    while (!stop) {
      // sub is the folder, then the link, then the folder again.
      renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      std::this_thread::yield();
      renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  for (int run = 0; run < 60; ++run) {
    RemoveTree(root_ / "bak");
    RunJob(root_ / "src/docs", root_ / "bak");
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(FilesHolding(root_ / "bak", "salary").empty());
  EXPECT_EQ(Log().find("salaries"), std::string::npos) << Log();
}

// A link planted in the target, where the mirror has a folder or a file, or
// where the kept versions lie: nothing is written or removed through it. One
// where the mirror has a folder is named and left; one where it has a file is
// replaced by a rename over it, and kept as the link it is.
TEST_F(MirrorRights, LinksPlantedInTheTargetAreNeverWrittenOrRemovedThrough) {
  const struct {
    const char* name;
    const char* link;      // below bak/, planted before the backup
    const char* leads_to;  // below outside/
    const char* named;     // the path the failure line names, below root_
    std::string_view reason;
  } rows[] = {
      {"mirror folder", "docs", "", "bak/docs", kTargetNotAFolder},
      {"subfolder", "docs/sub", "", "src/docs/sub", kTargetNotAFolder},
      {"file", "docs/f.txt", "victim.txt", nullptr, {}},
      {"versions folder", "docs.versions", "", "bak/docs.versions", kTargetNotAFolder},
      {"version subfolder", "docs.versions/2000-01-01 00-00-00/sub", "", nullptr, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveTree(root_ / "src");
    RemoveTree(root_ / "bak");
    RemoveTree(root_ / "outside");
    RemoveTree(program_ / "Log");
    MakeFolders(root_ / "src/docs/sub");
    WriteFileBytes(root_ / "src/docs/f.txt", "her cron line");
    WriteFileBytes(root_ / "src/docs/sub/g.txt", "g");
    MakeFolders(root_ / "outside/2000-01-01 00-00-00/x");
    WriteFileBytes(root_ / "outside/victim.txt", "root's");
    WriteFileBytes(root_ / "outside/2000-01-01 00-00-00/x/keep.txt", "keep");
    MakeFolders(root_ / "bak/docs.versions/2000-01-01 00-00-00");
    // The newest version folder, which the clean-out always keeps.
    MakeFolders(root_ / "bak/docs.versions/2024-03-05 09-00-00");
    MakeFolders(root_ / "bak/docs");
    const std::string link = root_ / "bak/" + row.link;
    RemoveTree(link);
    ASSERT_EQ(symlink((root_ / "outside/" + row.leads_to).c_str(), link.c_str()), 0);
    WriteConfig("[bak_config]\r\nkeep_days=1\r\n");
    env_.SetNow({2024, 3, 5, 10, 0, 0, 0});

    RunJob(root_ / "src/docs", root_ / "bak");

    EXPECT_EQ(ReadFileBytes(root_ / "outside/victim.txt"), "root's");
    EXPECT_EQ(ReadFileBytes(root_ / "outside/2000-01-01 00-00-00/x/keep.txt"), "keep");
    EXPECT_EQ(CountEntries(root_ / "outside"), 2);
    EXPECT_TRUE(FilesHolding(root_ / "outside", "her cron line").empty());
    const std::string log = Log();
    if (row.named != nullptr) {
      EXPECT_NE(log.find(FailureLine(root_ / row.named, row.reason)), std::string::npos)
          << log;
    } else if (std::string(row.name) == "file") {
      EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/f.txt"), "her cron line");
      struct stat kept {};
      ASSERT_EQ(
          lstat((root_ / "bak/docs.versions/2024-03-05 10-00-00/f.txt").c_str(), &kept),
          0);
      EXPECT_TRUE(S_ISLNK(kept.st_mode));
    } else {
      // The old version folder went, the link in it as a link.
      EXPECT_FALSE(DirectoryExists(root_ / "bak/docs.versions/2000-01-01 00-00-00"));
    }
    EXPECT_NE(log.find("备份完成"), std::string::npos) << log;
  }
}

// Her version subfolder swapped for a link while the clean-out runs, over
// and over: what the link leads to is never emptied.
TEST_F(MirrorRights, AVersionFolderSwappedForALinkDuringTheCleanOutIsNeverEntered) {
  MakeFolders(root_ / "outside/inner");
  WriteFileBytes(root_ / "outside/inner/keep.txt", "keep");
  MakeFolders(root_ / "src/docs");
  WriteConfig("[bak_config]\r\nkeep_days=1\r\n");
  env_.SetNow({2024, 3, 5, 10, 0, 0, 0});
  const std::string old = root_ / "bak/docs.versions/2000-01-01 00-00-00";
  // The newest version folder, which the clean-out always keeps.
  MakeFolders(root_ / "bak/docs.versions/2024-03-05 09-00-00");
  for (int run = 0; run < 40; ++run) {
    MakeFolders(old + "/sub/inner");
    for (int i = 0; i < 20; ++i)
      WriteFileBytes(old + "/sub/inner/" + std::to_string(i), "v");
    const std::string link = old + "/link";
    ASSERT_EQ(symlink((root_ / "outside").c_str(), link.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string sub = old + "/sub";
      while (!stop) {
        renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    RunJob(root_ / "src/docs", root_ / "bak");
    stop = true;
    swapper.join();
    ASSERT_EQ(ReadFileBytes(root_ / "outside/inner/keep.txt"), "keep") << "run " << run;
    RemoveTree(old);
  }
}

// A link to her terminal, and a device node of it, in a source: neither is
// ever opened, so the service never gets a controlling terminal to lose.
TEST_F(MirrorRights, ATerminalInTheSourceNeverBecomesTheServicesTerminal) {
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  RunInChild(
      [] { return setsid() >= 0; },
      [&] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        struct stat st {};
        ASSERT_EQ(stat(slave.c_str(), &st), 0);
        ASSERT_EQ(symlink(slave.c_str(), (root_ / "src/docs/tty").c_str()), 0);
        ASSERT_EQ(
            mknod((root_ / "src/docs/tty-node").c_str(), S_IFCHR | 0600, st.st_rdev), 0);
        RunJob(root_ / "src/docs", root_ / "bak");
        // No controlling terminal: /dev/tty does not open.
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        const int error = errno;
        EXPECT_LT(tty, 0);
        EXPECT_EQ(error, ENXIO);
        EXPECT_EQ(getsid(0), getpid());
        const std::string log = Log();
        EXPECT_NE(
            log.find(FailureLine(root_ / "src/docs/tty-node", "not a regular file")),
            std::string::npos)
            << log;
        EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
        char text[64] = {};
        EXPECT_GT(readlink((root_ / "bak/docs/tty").c_str(), text, sizeof text - 1), 0);
        EXPECT_EQ(slave, text);
        close(master);
      },
      "the job in a session of its own");
}

void SetTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A second save is seen whenever the size or the time moved at the target's
// grain: within the same second, and within the same two-second step.
TEST_F(MirrorNames, SavesWithinTheGrainAreBackedUp) {
  const std::int64_t t = 1'700'000'000;
  const struct {
    const char* name;
    const char* first;
    long first_ns;
    const char* second;
    std::int64_t second_s;
    long second_ns;
  } rows[] = {
      {"half a second later.txt", "aaaa", 100'000'000, "bbbb", 0, 600'000'000},
      {"next second.txt", "aaaa", 0, "bbbb", 1, 0},
      {"same second, other size.txt", "aaaa", 0, "bbbbbb", 0, 0},
      {"same second, same size.txt", "aaaa", 0, "bbbb", 0, 0},
  };
  MakeFolders(root_ / "src/docs");
  for (const auto& row : rows) {
    WriteFileBytes(root_ / "src/docs/" + row.name, row.first);
    SetTime(root_ / "src/docs/" + row.name, t, row.first_ns);
  }
  RunJob(root_ / "src/docs", root_ / "bak");
  for (const auto& row : rows) {
    WriteFileBytes(root_ / "src/docs/" + row.name, row.second);
    SetTime(root_ / "src/docs/" + row.name, t + row.second_s, row.second_ns);
  }
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  for (const auto& row : rows) {
    // Nothing tells the last apart: same size, same time to the nanosecond.
    const bool seen = std::string(row.name) != "same second, same size.txt";
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/" + row.name),
              seen ? row.second : row.first)
        << row.name;
  }
  EXPECT_EQ(job.Counts().files_copied, 3u);
  EXPECT_EQ(RunJob(root_ / "src/docs", root_ / "bak").Counts().files_copied, 0u);
}

// Names that look like the service's temporary files, in either order of
// creation (and so of listing), names of 255 bytes, and times of any century
// are backed up under their own names with their own bytes, once.
TEST_F(MirrorNames, EveryNameIsBackedUpUnderItselfOnce) {
  const std::string temp_like = "~brisvane-partial-0000000000000001";
  const std::string upper_like = "~BRISVANE-PARTIAL-0000000000000002";
  const std::string long_name(255, 'n');
  for (const char* order : {"x-first", "temp-first"}) {
    const std::string folder = root_ / "src/docs/" + order + "/";
    MakeFolders(folder);
    const bool x_first = std::string(order) == "x-first";
    if (x_first) WriteFileBytes(folder + "x", "x bytes");
    WriteFileBytes(folder + temp_like, "temp-like bytes");
    WriteFileBytes(folder + "x.brisvane-partial", "old-style bytes");
    if (!x_first) WriteFileBytes(folder + "x", "x bytes");
  }
  const std::string dir = root_ / "src/docs/";
  WriteFileBytes(dir + upper_like, "upper bytes");
  MakeFolders(dir + "~brisvane-partial-00000000000000aa");
  WriteFileBytes(dir + "~brisvane-partial-00000000000000aa/inner.txt", "inner");
  WriteFileBytes(dir + long_name, "long");
  const struct {
    const char* name;
    std::int64_t seconds;
  } times[] = {{"1969.txt", -86'400 * 30},
               {"1975.txt", 157'766'400},
               {"2200.txt", 7'258'118'400},
               {"2300.txt", 10'413'792'000}};
  for (const auto& row : times) {
    WriteFileBytes(dir + row.name, row.name);
    SetTime(dir + row.name, row.seconds, 0);
  }

  for (int run = 0; run < 2; ++run) {
    const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(job.Counts().files_copied, run == 0 ? 13u : 0u) << "run " << run;
    EXPECT_EQ(job.Counts().failures, 0u) << Log();
    for (const char* order : {"x-first", "temp-first"}) {
      const std::string copies = root_ / "bak/docs/" + order + "/";
      EXPECT_EQ(ReadFileBytes(copies + "x"), "x bytes") << order;
      EXPECT_EQ(ReadFileBytes(copies + temp_like), "temp-like bytes") << order;
      EXPECT_EQ(ReadFileBytes(copies + "x.brisvane-partial"), "old-style bytes") << order;
      EXPECT_EQ(CountEntries(copies), 3) << order;
    }
    const std::string copies = root_ / "bak/docs/";
    EXPECT_EQ(ReadFileBytes(copies + upper_like), "upper bytes");
    EXPECT_EQ(ReadFileBytes(copies + "~brisvane-partial-00000000000000aa/inner.txt"),
              "inner");
    EXPECT_EQ(ReadFileBytes(copies + long_name), "long");
    for (const auto& row : times) {
      struct stat st {};
      ASSERT_EQ(stat((copies + row.name).c_str(), &st), 0) << row.name;
      EXPECT_EQ(st.st_mtim.tv_sec, row.seconds) << row.name;
    }
  }
}

// A temporary file that a cut-off run left, whose source is gone, goes with
// the next backup of its folder.
TEST_F(MirrorNames, LeftoversWhoseSourceIsGoneAreRemoved) {
  MakeFolders(root_ / "src/docs/sub");
  MakeFolders(root_ / "bak/docs/sub");
  WriteFileBytes(root_ / "src/docs/sub/a.txt", "a");
  const std::string leftover = "~brisvane-partial-00000000000000ff";
  WriteFileBytes(root_ / "bak/docs/" + leftover, std::string(1000, 'l'));
  WriteFileBytes(root_ / "bak/docs/sub/" + leftover, "l");
  // A name beside it that is not of the form stays.
  WriteFileBytes(root_ / "bak/docs/.brisvane-partial-notours", "user's");
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_FALSE(FileExists(root_ / "bak/docs/" + leftover));
  EXPECT_FALSE(FileExists(root_ / "bak/docs/sub/" + leftover));
  EXPECT_TRUE(FileExists(root_ / "bak/docs/.brisvane-partial-notours"));
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/sub/a.txt"), "a");
}

// A new folder that a cut-off run was filling under a temporary name goes,
// with the copies in it, and the next backup places the folder whole.
TEST_F(MirrorNames, UnplacedNewFoldersOfACutOffRunAreRemoved) {
  MakeFolders(root_ / "src/docs/new");
  WriteFileBytes(root_ / "src/docs/new/a.txt", "a");
  const std::string unplaced = "~brisvane-partial-00000000000000fe";
  MakeFolders(root_ / "bak/docs/" + unplaced);
  WriteFileBytes(root_ / "bak/docs/" + unplaced + "/a.txt", "half");
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_FALSE(DirectoryExists(root_ / "bak/docs/" + unplaced));
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/a.txt"), "a");
  EXPECT_EQ(job.Counts().files_copied, 1u);
}

// A service that is not root still writes into the copy of a folder whose
// owner may not write in it.
TEST_F(MirrorNames, AReadOnlyFolderStaysWritableForAServiceThatIsNotRoot) {
  MakeFolders(root_ / "src/docs/shut");
  WriteFileBytes(root_ / "src/docs/shut/a.txt", "a");
  HandOver(root_.path());
  HandOver(program_.path());
  RunUnprivileged([&] {
    ASSERT_EQ(chmod((root_ / "src/docs/shut").c_str(), 0555), 0);
    RunJob(root_ / "src/docs", root_ / "bak");
    ASSERT_EQ(chmod((root_ / "src/docs/shut").c_str(), 0755), 0);
    WriteFileBytes(root_ / "src/docs/shut/b.txt", "b");
    ASSERT_EQ(chmod((root_ / "src/docs/shut").c_str(), 0555), 0);
    RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/shut/b.txt"), "b");
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
    struct stat st {};
    ASSERT_EQ(stat((root_ / "bak/docs/shut").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 055u);
    chmod((root_ / "src/docs/shut").c_str(), 0755);
  });
}

// A file with holes is copied with its holes: 1 GiB of which 8 KiB are data.
TEST_F(MirrorNames, SparseFilesStaySparse) {
  MakeFolders(root_ / "src/docs");
  const std::string sparse = root_ / "src/docs/disk.img";
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ASSERT_EQ(pwrite(fd, "middle", 6, off_t{512} << 20), 6);
    ASSERT_EQ(pwrite(fd, "end", 3, (off_t{1} << 30) - 3), 3);
    close(fd);
  }
  struct stat source {};
  ASSERT_EQ(stat(sparse.c_str(), &source), 0);
  if (source.st_blocks * 512 >= source.st_size) GTEST_SKIP() << "no holes here";
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(job.Counts().failures, 0u) << Log();
  const std::string copy = root_ / "bak/docs/disk.img";
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 30);
  EXPECT_LE(st.st_blocks * 512, 1 << 20);
  const int fd = open(copy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char bytes[7] = {};
  EXPECT_EQ(pread(fd, bytes, 6, off_t{512} << 20), 6);
  EXPECT_STREQ(bytes, "middle");
  EXPECT_EQ(pread(fd, bytes, 3, (off_t{1} << 30) - 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "end");
  EXPECT_EQ(pread(fd, bytes, 6, 4096), 6);
  EXPECT_EQ(std::string(bytes, 6), std::string(6, '\0'));
  close(fd);
}

}  // namespace
}  // namespace bv::test
