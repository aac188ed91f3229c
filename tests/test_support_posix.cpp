/*
 * Implements the shared test helpers for POSIX, where paths and stored text are plain UTF-8 bytes.
 * RemoveTree restores folder rights before deleting, and RunInChild forks so that a body can run
 * under another identity without changing the parent. When the tests run as root, HandOver gives
 * files to the unprivileged user so that a body passed to RunUnprivileged can change them.
 */
#include "tests/test_support_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

namespace bv::test {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

// On POSIX the stored form of a text is its UTF-8 bytes unchanged, in both directions.
std::string StoredText(std::string_view utf8) { return std::string(utf8); }
std::string FromStoredText(std::string_view stored) { return std::string(stored); }

// This overload of create_directories throws filesystem_error on failure.
void MakeFolders(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Tests take rights away from folders; give them back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are skipped because chmod follows them and would change their targets. 0755
    // gives the owner back the right to list a folder and delete from it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  // The iterator does not visit the root itself, so its rights are restored separately.
  chmod(path.c_str(), 0755);
  std::filesystem::remove_all(path, ec);
}

void SetFileTimeLocal(const std::string& path, int year, int month, int day, int hour,
                      int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies at that local time.
  local.tm_isdst = -1;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mktime(&local);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // Access and modification times both get the same second.
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

bool RunningPrivileged() { return geteuid() == 0; }

namespace {
constexpr uid_t kNobody = 65534;
}

void RunInChild(const std::function<bool()>& become, const std::function<void()>& body,
                const char* what) {
  // Flushing first keeps stdio output buffered before the fork from being written by both
  // processes.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    // _exit skips atexit handlers and static destructors in the copied process. Status 2 marks a
    // failed become.
    if (!become()) _exit(2);
    body();
    std::fflush(nullptr);
    // HasFailure sees only failures recorded inside the child; status 1 carries them back to the
    // parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal fails this check too, because WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << what << " failed (status " << status << ")";
}

void RunUnprivileged(const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  // Root's supplementary groups go too, or the child could still reach what
  // root's groups may.
  RunInChild(
      [] {
        // setuid must come last, because once root's user id is dropped the process can no longer
        // change its groups.
        return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
      },
      body, "the unprivileged part");
}

void HandOver(const std::string& path) {
  if (geteuid() != 0) return;
  std::error_code ec;
  // lchown changes a link itself rather than its target, and the iterator does not descend through
  // directory links.
  lchown(path.c_str(), kNobody, kNobody);
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    lchown(it->path().c_str(), kNobody, kNobody);
}

void TakeBack(const std::string& path) {
  // Only root can give the folder to uid 0 and gid 0; a failure is printed and the test goes on.
  if (geteuid() == 0 && lchown(path.c_str(), 0, 0) != 0) std::perror(path.c_str());
}

}  // namespace bv::test
