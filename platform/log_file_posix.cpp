#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log_file.h"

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

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  // Failure lines name files inside private folders: the log is for its
  // owner alone.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return AppendResult::kFailed;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)fchmod(fd, st.st_mode & 0600);
  const AppendResult result = WriteLocked(fd, bytes);
  close(fd);  // also releases the lock
  return result;
}

bool CreateLogFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

}  // namespace bv
