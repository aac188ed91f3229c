#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log_file.h"
#include "platform/log_folder_posix.h"

namespace bv {

namespace {

// flock locks belong to the open file description, so a second open of the
// same file conflicts even inside one process, and a child's lock is seen by
// its parent. The lock is advisory: readers that take none still read.
AppendResult WriteLocked(int fd, std::string_view bytes) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? AppendResult::kBusy : AppendResult::kFailed;
  }
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return AppendResult::kFailed;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // write() hands the bytes straight to the file: there is no buffer of ours
  // left to flush, and every reader sees them from here on.
  return AppendResult::kWritten;
}

// The log folder through a link in its place, when the link is the
// administrator's (a package keeps the log under /var/log this way) and leads
// to a folder that no other user can change. A link a user planted, which a
// backup into the program's folder copies with its owner, is refused. -1 when
// refused or on failure.
int OpenLinkedLogFolder(int parent, const char* name) {
  struct stat link;
  if (fstatat(parent, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
      (link.st_uid != 0 && link.st_uid != geteuid())) {
    return -1;
  }
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat target;
  if (fd >= 0 &&
      (fstat(fd, &target) != 0 || (target.st_uid != 0 && target.st_uid != geteuid()) ||
       (target.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int OpenLogFolder(const std::string& path, std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path;
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  name = path.substr(slash + 1);
  const std::string folder = path.substr(0, slash);
  const auto above = folder.rfind('/');
  if (above == std::string::npos || folder.empty()) {
    return open(folder.empty() ? "/" : folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const int parent = open(above == 0 ? "/" : folder.substr(0, above).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  const char* log_folder = folder.c_str() + above + 1;
  int fd = openat(parent, log_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
    fd = OpenLinkedLogFolder(parent, log_folder);
  close(parent);
  return fd;
}

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  std::string name;
  const int folder = OpenLogFolder(path, name);
  if (folder < 0) return AppendResult::kFailed;
  // Failure lines name files inside private folders: the log is for its
  // owner alone.
  const int fd = openat(
      folder, name.c_str(),
      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
      0600);
  close(folder);
  if (fd < 0) return AppendResult::kFailed;
  struct stat st;
  // A pipe or a device in the log's place is not the log.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return AppendResult::kFailed;
  }
  if ((st.st_mode & 077) != 0) (void)fchmod(fd, st.st_mode & 0600);
  const AppendResult result = WriteLocked(fd, bytes);
  close(fd);  // also releases the lock
  return result;
}

bool CreateLogFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

}  // namespace bv
