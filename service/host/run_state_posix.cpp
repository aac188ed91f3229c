#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text.h"
#include "service/host/run_state.h"
#include "service/log/activity_log.h"

namespace bv {
namespace {

std::string LockPath() { return LogFolder() + kPathSeparator + "brisvane.pid"; }

}  // namespace

void HoldRunLock() {
  // Never closed: the lock goes when the process does.
  const int fd =
      open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  const int fd = open(LockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
