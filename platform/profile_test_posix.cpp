// What a write keeps of jdbak.ini besides its bytes on Linux: owner, group,
// rights up to the owner's writing and the group's reading, access lists,
// other extended attributes and further hard links, whoever the writer is;
// how it reads the file; and when it lets others' orders through. The log's
// files are private as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/log_file.h"
#include "platform/profile.h"
#include "tests/test_support.h"

namespace bv {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;  // the user test::RunUnprivileged runs as
constexpr uid_t kDaemon = 1;

const std::string kBefore = "[bak_config]\r\nlastdate=2006-3-5\r\ninterval=2\r\n";
const std::string kAfter = "[bak_config]\r\nlastdate=2024-3-5\r\ninterval=2\r\n";

// Standard output of a command, or "(failed)" when it does not succeed.
std::string Output(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "(failed)";
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    out.append(buffer.data(), n);
  return ::pclose(pipe) == 0 ? out : "(failed)";
}

std::string AccessList(const std::string& path) {
  return Output("getfacl --omit-header --numeric '" + path + "'");
}

// All of the file but its bytes and its number (a rename gives a new one).
std::string Identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "(missing)";
  char user_attribute[64] = "";
  (void)::getxattr(path.c_str(), "user.origin", user_attribute,
                   sizeof user_attribute - 1);
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_mode & 07777) + " links " + std::to_string(st.st_nlink) +
         " user.origin=" + user_attribute + "\n" + AccessList(path);
}

ino_t Number(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

struct Case {
  const char* name;
  bool needs_root;  // to set the file up
  bool written_by_root;
  // Shapes jdbak.ini (and its folder) before the write; false: the file
  // system cannot hold what the case is about.
  std::function<bool(const test::TempDir&, const std::string&)> prepare;
  std::string must_hold;  // in Identity() after the write
};

bool Run(const std::string& command) { return Output(command) != "(failed)"; }

const Case kCases[] = {
    {"an access list entry of a named user, written by the owner", false, false,
     [](const test::TempDir&, const std::string& ini) {
       return Run("setfacl -m u:" + std::to_string(kDaemon) + ":rw,m::r '" + ini + "'");
     },
     "user:1:rw-"},
    {"an access list entry, written by root", true, true,
     [](const test::TempDir&, const std::string& ini) {
       return Run("setfacl -m u:" + std::to_string(kDaemon) + ":rw,m::r '" + ini + "'");
     },
     "mask::r--"},
    {"an extended attribute of the user's own", false, false,
     [](const test::TempDir&, const std::string& ini) {
       return ::setxattr(ini.c_str(), "user.origin", "hand", 4, 0) == 0;
     },
     "user.origin=hand"},
    {"a folder's default access list, which the file does not have", false, false,
     [](const test::TempDir& dir, const std::string&) {
       return Run("setfacl -d -m u:" + std::to_string(kDaemon) + ":rwx '" + dir.path() +
                  "'");
     },
     "other::---"},
    {"an owner and group other than the writer's", true, false,
     [](const test::TempDir&, const std::string& ini) {
       return ::chown(ini.c_str(), kRoot, kNobody) == 0 &&
              ::chmod(ini.c_str(), 0660) == 0;
     },
     "0:65534 432"},
    {"a group other than the writer's, written by root", true, true,
     [](const test::TempDir&, const std::string& ini) {
       return ::chown(ini.c_str(), kNobody, kDaemon) == 0 &&
              ::chmod(ini.c_str(), 0640) == 0;
     },
     "65534:1 416"},
    {"a second hard link", false, false,
     [](const test::TempDir& dir, const std::string& ini) {
       return ::link(ini.c_str(), (dir / "other.ini").c_str()) == 0;
     },
     "links 2"},
};

TEST(ProfileWriteKeepsTheFile, WhateverMakesItWhatItIs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    test::TempDir dir;
    const std::string ini = dir / "jdbak.ini";
    test::WriteFileBytes(ini, kBefore);
    ::chmod(ini.c_str(), 0640);
    test::HandOver(dir.path());
    if (!c.prepare(dir, ini)) {
      std::printf("skipped (%s): not on this file system or without setfacl\n", c.name);
      continue;
    }
    const std::string before = Identity(ini);
    const ino_t number = Number(ini);
    const auto write = [&] {
      EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
    };
    if (c.written_by_root) {
      write();
    } else {
      test::RunUnprivileged(write);
    }
    EXPECT_EQ(test::ReadFileBytes(ini), kAfter);
    const std::string after = Identity(ini);
    EXPECT_EQ(after, before);
    EXPECT_NE(after.find(c.must_hold), std::string::npos) << after;
    if (std::string(c.name) == "a second hard link") {
      EXPECT_EQ(Number(ini), number);
      EXPECT_EQ(test::ReadFileBytes(dir / "other.ini"), kAfter);
    }
    // No temporary file is left behind.
    EXPECT_EQ(Output("ls -A '" + dir.path() + "'"),
              std::string(c.name) == "a second hard link" ? "jdbak.ini\nother.ini\n"
                                                          : "jdbak.ini\n");
  }
}

// Removing a key keeps the file the same way; a writer that may not give a
// new file the old group rewrites the old one.
TEST(ProfileWriteKeepsTheFile, AlsoWhenAKeyIsRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  test::WriteFileBytes(ini, kBefore + "now_bak=1\r\n");
  test::HandOver(dir.path());
  ASSERT_EQ(::chown(ini.c_str(), kRoot, kNobody), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0660), 0);
  const std::string before = Identity(ini);
  test::RunUnprivileged(
      [&] { EXPECT_TRUE(ProfileDeleteKey(ini, "bak_config", "now_bak")); });
  EXPECT_EQ(test::ReadFileBytes(ini), kBefore);
  EXPECT_EQ(Identity(ini), before);
}

// A file others could read or change is theirs no longer once written: the
// rights shrink to the owner's reading and writing and the group's reading,
// an access list's mask with them; a new file is the owner's alone.
TEST(ProfileWriteKeepsTheFile, ButNotRightsBeyondTheOwnersAndItsGroupsReading) {
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced");
    test::WriteFileBytes(ini, kBefore);
    ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
    if (in_place) {
      ASSERT_EQ(::link(ini.c_str(), (dir / "other.ini").c_str()), 0);
    }
    const bool with_list =
        bv::Run("setfacl -m u:" + std::to_string(kDaemon) + ":rw,m::rw '" + ini + "'");
    EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
    EXPECT_EQ(test::ReadFileBytes(ini), kAfter);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (with_list) {
      EXPECT_NE(AccessList(ini).find("mask::r--"), std::string::npos);
    }
    std::remove((dir / "other.ini").c_str());
    std::remove(ini.c_str());
  }
  EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Editors on every platform may start a UTF-8 file with a byte-order mark; it
// hides no section and stays where it is.
TEST(ProfileRead, PassesOverAByteOrderMark) {
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string first :
       {"[bak_config]\r\nnow_bak=1\r\n", "[bak_dir]\r\ndir1=/a\r\n"}) {
    test::WriteFileBytes(ini, bom + first + "[other]\r\nx=1\r\n");
    EXPECT_EQ(ProfileReadString(ini, "bak_config", "now_bak", "none"),
              first.starts_with("[bak_config]") ? "1" : "none");
    EXPECT_EQ(ProfileReadString(ini, "bak_dir", "dir1", "none"),
              first.starts_with("[bak_dir]") ? "/a" : "none");
    EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
    const std::string after = test::ReadFileBytes(ini);
    EXPECT_TRUE(after.starts_with(bom + first.substr(0, 5))) << after;
    EXPECT_EQ(after.find("[bak_config]"), after.rfind("[bak_config]")) << after;
    EXPECT_EQ(ProfileReadString(ini, "bak_config", "lastdate", ""), "2024-3-5");
  }
}

// The file is read again whenever it may have changed, however it changed:
// a new size, a new time, a new file in its place, or a change of the same
// size within the same second, which leaves the time as it was.
TEST(ProfileRead, SeesEveryChange) {
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  const auto value = [&] { return ProfileReadString(ini, "s", "k", "none"); };
  test::WriteFileBytes(ini, "[s]\nk=1\n");
  EXPECT_EQ(value(), "1");
  test::WriteFileBytes(ini, "[s]\nk=2\n");  // same size, most likely same second
  EXPECT_EQ(value(), "2");
  test::WriteFileBytes(ini, "[s]\nk=333\n");
  EXPECT_EQ(value(), "333");
  // An old time, kept by an editor: the change time still moves.
  test::SetFileTimeLocal(ini, 2020, 1, 1, 0, 0, 0);
  EXPECT_EQ(value(), "333");
  test::WriteFileBytes(ini, "[s]\nk=444\n");
  test::SetFileTimeLocal(ini, 2020, 1, 1, 0, 0, 0);
  EXPECT_EQ(value(), "444");
  const std::string other = dir / "other.ini";
  test::WriteFileBytes(other, "[s]\nk=555\n");
  test::SetFileTimeLocal(other, 2020, 1, 1, 0, 0, 0);
  ASSERT_EQ(std::rename(other.c_str(), ini.c_str()), 0);
  EXPECT_EQ(value(), "555");
  std::remove(ini.c_str());
  EXPECT_EQ(value(), "none");
  EXPECT_EQ(ProfileProbe(ini), ProfileAccess::kMissing);
}

// Orders are taken only from a file that no other user can change: neither
// the file, nor its folder, nor a folder above, unless that one is sticky.
TEST(ProfileTrust, RefusesWhatAnotherUserCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  test::TempDir dir;
  test::TakeBack(dir.path());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string prog = dir / "prog", ini = dir / "prog/jdbak.ini";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* unsafe;  // what the refusal names, below dir; empty: trusted
  } cases[] = {
      {"root's, 0644 in a 0755 folder", [] {}, ""},
      {"0664 in root's group", [&] { ::chmod(ini.c_str(), 0664); }, ""},
      {"0664 in another group",
       [&] {
         EXPECT_EQ(::chown(ini.c_str(), 0, kNobody), 0);
         ::chmod(ini.c_str(), 0664);
       },
       "prog/jdbak.ini](属主0,属组65534,权限0664)"},
      {"0646", [&] { ::chmod(ini.c_str(), 0646); },
       "prog/jdbak.ini](属主0,属组0,权限0646)"},
      {"another user's", [&] { EXPECT_EQ(::chown(ini.c_str(), kNobody, 0), 0); },
       "prog/jdbak.ini](属主65534,属组0,权限0644)"},
      {"a folder others write", [&] { ::chmod(prog.c_str(), 0777); },
       "prog](属主0,属组0,权限0777)"},
      {"a sticky folder others write", [&] { ::chmod(prog.c_str(), 01777); },
       "prog](属主0,属组0,权限1777)"},
      {"a folder of another user",
       [&] { EXPECT_EQ(::chown(prog.c_str(), kNobody, kNobody), 0); },
       "prog](属主65534,属组65534,权限0755)"},
      {"a folder above of another user",
       [&] { EXPECT_EQ(::chown(dir.path().c_str(), kNobody, 0), 0); },
       "](属主65534,属组0,权限0755)"},
      {"a sticky folder above that others write",
       [&] { ::chmod(dir.path().c_str(), 01777); }, ""},
      {"a link to a file others write",
       [&] {
         test::WriteFileBytes(dir / "open.ini", "[s]\n");
         ::chmod((dir / "open.ini").c_str(), 0666);
         std::remove(ini.c_str());
         EXPECT_EQ(::symlink((dir / "open.ini").c_str(), ini.c_str()), 0);
       },
       "open.ini](属主0,属组0,权限0666)"},
      {"a link another user owns, to a file no other user may write",
       [&] {
         test::WriteFileBytes(dir / "root.ini", "[s]\n");
         ::chmod((dir / "root.ini").c_str(), 0644);
         std::remove(ini.c_str());
         EXPECT_EQ(::symlink((dir / "root.ini").c_str(), ini.c_str()), 0);
         EXPECT_EQ(::lchown(ini.c_str(), kNobody, kNobody), 0);
       },
       "prog/jdbak.ini](属主65534,属组65534,权限0777)"},
      {"the administrator's link to a file no other user may write",
       [&] {
         test::WriteFileBytes(dir / "root.ini", "[s]\n");
         ::chmod((dir / "root.ini").c_str(), 0644);
         std::remove(ini.c_str());
         EXPECT_EQ(::symlink((dir / "root.ini").c_str(), ini.c_str()), 0);
       },
       ""},
      {"no file in a safe folder", [&] { std::remove(ini.c_str()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    ::chmod(dir.path().c_str(), 0755);
    test::RemoveTree(prog);
    test::MakeFolders(prog);
    ::chmod(prog.c_str(), 0755);
    test::WriteFileBytes(ini, "[bak_config]\n");
    ::chmod(ini.c_str(), 0644);
    c.prepare();
    const ProfileTrust trust = CheckProfileTrust(ini);
    EXPECT_TRUE(trust.refuse);
    if (*c.unsafe == '\0') {
      EXPECT_EQ(trust.unsafe, "");
    } else {
      EXPECT_TRUE(
          trust.unsafe.starts_with("[" + dir.path().substr(0, dir.path().size() - 1)))
          << trust.unsafe;
      EXPECT_TRUE(trust.unsafe.ends_with(c.unsafe)) << trust.unsafe;
    }
  }
}

// The log names files inside private folders: its files and the folder the
// service makes for them are their owner's alone, and a file an older
// version left open to others is narrowed at its next line.
TEST(LogFile, IsPrivateToItsOwner) {
  test::TempDir dir;
  const std::string folder = dir / "Log", log = dir / "Log/2024-3-5.log";
  ASSERT_TRUE(CreateLogFolder(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(AppendToFile(log, "line\r\n"), AppendResult::kWritten);
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  ASSERT_EQ(AppendToFile(log, "line\r\n"), AppendResult::kWritten);
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::ReadFileBytes(log), "line\r\nline\r\n");
}

// A link or a pipe that a user puts where the log folder or a day's file
// belongs must not receive the lines: the service writes as root.
TEST(LogFileTest, NoLineGoesThroughALinkOrIntoAPipeInTheLogsPlace) {
  struct Case {
    const char* what;
    std::function<void(const std::string& log, const std::string& elsewhere)> plant;
  };
  const Case cases[] = {
      {"the log folder is a link another user owns",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
         ASSERT_EQ(lchown(log.c_str(), kNobody, kNobody), 0);
       }},
      {"the log folder is the administrator's link to a folder others may write",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
         ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
       }},
      {"the log folder is the administrator's link to another user's folder",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
         ASSERT_EQ(chown(elsewhere.c_str(), kNobody, kNobody), 0);
       }},
      {"the day's file is a link",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
         ASSERT_EQ(symlink((elsewhere + "/day.log").c_str(), (log + "/day.log").c_str()),
                   0);
       }},
      {"the day's file is a pipe",
       [](const std::string& log, const std::string&) {
         ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
         ASSERT_EQ(mkfifo((log + "/day.log").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string log = dir.path() + "/Log";
    const std::string elsewhere = dir.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    c.plant(log, elsewhere);
    EXPECT_EQ(AppendToFile(log + "/day.log", "line\r\n"), AppendResult::kFailed);
    struct stat st;
    EXPECT_NE(lstat((elsewhere + "/day.log").c_str(), &st), 0);
  }
}

// The Debian package keeps the log under /var/log: the administrator's link
// in the log folder's place leads the lines there.
TEST(LogFileTest, TheAdministratorsLinkInTheLogFoldersPlaceIsFollowed) {
  test::TempDir dir;
  const std::string log = dir.path() + "/Log";
  const std::string elsewhere = dir.path() + "/var-log";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
  ASSERT_EQ(AppendToFile(log + "/day.log", "line\r\n"), AppendResult::kWritten);
  EXPECT_EQ(test::ReadFileBytes(elsewhere + "/day.log"), "line\r\n");
  struct stat st;
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace bv
