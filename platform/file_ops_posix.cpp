#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/file_ops.h"

namespace bv {
namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

[[noreturn]] void ThrowErrno(int error) { throw std::runtime_error(ErrnoText(error)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so a failing close (a full disk on a network file system) is seen.
  int Close() {
    const int rc = close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Moves the whole of in to out. The kernel copies by itself where it can;
// file systems without in-kernel copy fall back to plain reads.
bool CopyContent(int in, int out, off_t size) {
  bool kernel_copy = true;
  off_t done = 0;
  while (kernel_copy && done < size) {
    const ssize_t n =
        copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
    if (n > 0) {
      done += n;
    } else if (n == 0) {
      break;  // the file shrank while being copied
    } else if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EBADF)) {
      kernel_copy = false;
    } else {
      return false;
    }
  }
  if (kernel_copy) {
    // The size was taken before the copy; a file that grew meanwhile is
    // finished with ordinary reads.
    if (done < size) return true;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = write(out, buffer + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += w;
    }
  }
}

}  // namespace

std::optional<DateTime> ReadFileStamp(const std::string& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  tm local{};
  if (localtime_r(&st.st_mtim.tv_sec, &local) == nullptr) return std::nullopt;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return std::nullopt;
  return DateTime{year,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  local.tm_sec & ~1,
                  0};
}

void ListFolder(const std::string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  struct Closer {
    DIR* dir;
    ~Closer() { closedir(dir); }
  } closer{dir};
  while (const dirent* entry = readdir(dir)) {
    FolderEntry out{entry->d_name, entry->d_type == DT_DIR, false};
    bool entry_is_link = false;
    struct stat st;
    if (entry->d_type == DT_UNKNOWN &&
        fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.is_folder = S_ISDIR(st.st_mode);
      if (S_ISLNK(st.st_mode)) entry_is_link = true;
    }
    if (entry->d_type == DT_LNK || entry_is_link) {
      // A link counts by what it points to; a dangling one is a file.
      out.is_folder = out.is_folder_link =
          fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    visit(out);
  }
}

NewCopy CopyToNewFile(const std::string& source, const std::string& target) {
  // Non-blocking, so a named pipe in the source cannot hold the job forever.
  const Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) ThrowErrno(errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) ThrowErrno(errno);
  if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
  // Pipes, sockets and devices have no content to keep; a device may not end.
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  // Owner-only until complete: a half-written copy is nobody else's business.
  Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return NewCopy::kTargetExists;
    ThrowErrno(errno);
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!CopyContent(in.get(), out.get(), st.st_size) ||
      fchmod(out.get(), st.st_mode & 07777) != 0 || futimens(out.get(), times) != 0 ||
      out.Close() != 0) {
    const int error = errno;
    unlink(target.c_str());
    ThrowErrno(error);
  }
  return NewCopy::kDone;
}

// POSIX renames over read-only files; the folder's rights decide, so there
// is no attribute to clear here.
void RenameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) ThrowErrno(errno);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string LastSystemErrorText() { return ErrnoText(errno); }

}  // namespace bv
