// What a write keeps of jdbak.ini besides its bytes on Linux: owner, group,
// rights, access lists, other extended attributes and further hard links,
// whoever the writer is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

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
       return Run("setfacl -m u:" + std::to_string(kDaemon) + ":rw,m::rw '" + ini + "'");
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
     "other::r--"},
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
    ::chmod(ini.c_str(), 0644);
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

}  // namespace
}  // namespace bv
