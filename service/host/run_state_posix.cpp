#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_folder_posix.h"
#include "platform/text.h"
#include "service/host/run_state.h"
#include "service/log/activity_log.h"

namespace bv {
namespace {

// The lock file in the log folder, opened as the log's own files are: never
// through a link, and only when it is a plain file (root truncates it).
int OpenLock(int flags) {
  std::string name;
  const int folder = OpenLogFolder(LogFolder() + kPathSeparator + "brisvane.pid", name);
  if (folder < 0) return -1;
  const int fd = openat(folder, name.c_str(),
                        flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  const int error = errno;
  close(folder);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  errno = error;
  return fd;
}

}  // namespace

void HoldRunLock() {
  // Never closed: the lock goes when the process does.
  const int fd = OpenLock(O_RDWR | O_CREAT);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = write(fd, pid.data(), pid.size());
  }
}

ServiceRunState QueryServiceRunState() {
  const int fd = OpenLock(O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return {"服务未运行", false};
    return {std::string("无法判断服务是否运行:") + std::strerror(errno), std::nullopt};
  }
  ServiceRunState state;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    state = {"服务未运行", false};
  } else if (errno == EWOULDBLOCK) {
    char pid[32] = {};
    const ssize_t n = read(fd, pid, sizeof pid - 1);
    std::string text = "服务正在运行";
    if (n > 1) text += "(进程" + std::string(pid, static_cast<std::size_t>(n - 1)) + ")";
    state = {text, true};
  } else {
    state = {std::string("无法判断服务是否运行:") + std::strerror(errno), std::nullopt};
  }
  close(fd);
  return state;
}

}  // namespace bv
