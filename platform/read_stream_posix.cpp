#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/long_path_posix.h"
#include "platform/read_stream.h"

namespace bv {
namespace {

// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

constexpr off_t kSequentialHintFrom = 1 << 20;

}  // namespace

std::optional<FileTime> LocalToFileTime(const DateTime& local) {
  tm fields{};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  // The system decides whether summer time applies on that day.
  fields.tm_isdst = -1;
  errno = 0;
  const time_t seconds = mktime(&fields);
  if (seconds == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(seconds),
                  static_cast<std::int32_t>(local.millisecond) * 1000000};
}

std::optional<DateTime> FileTimeToLocal(const FileTime& time) {
  const time_t seconds = static_cast<time_t>(time.seconds);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return DateTime{local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  local.tm_sec,
                  0};
}

bool UseIdleIoPriority() {
  // Who 0 is the calling thread: other threads of the service keep theirs.
  return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0,
                 kIoprioClassIdle << kIoprioClassShift) == 0;
}

ReadStream::~ReadStream() { Close(); }

void ReadStream::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool ReadStream::Open(const std::string& path, bool for_marking) {
  Close();
  // futimens needs only ownership (or the right to write, for the current
  // time), so a descriptor opened for reading serves for marking too.
  (void)for_marking;
  const PathAt at(path);
  if (!at.ok()) {
    error_ = LastSystemErrorText();
    return false;
  }
  const int fd = openat(at.dir(), at.name(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error_ = LastSystemErrorText();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
    close(fd);
    return false;
  }
  // Small files are read in one call anyway; the hint would only cost one.
  if (st.st_size >= kSequentialHintFrom) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

std::optional<std::size_t> ReadStream::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error_ = LastSystemErrorText();
    return std::nullopt;
  }
}

bool ReadStream::SetWritten(const FileTime& time) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  if (futimens(static_cast<int>(handle_), times) == 0) return true;
  error_ = LastSystemErrorText();
  return false;
}

}  // namespace bv
