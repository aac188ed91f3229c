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

// Whether opening the file st describes for reading passes the permission
// check, for user, the effective user. For the file's owner the owner's read
// bit settles it (access lists never narrow the owner's rights), which spares
// the common case a second look-up of the name; anyone else asks the kernel.
bool MayRead(int dir, const char* name, const struct stat& st, uid_t user) {
  if ((st.st_mode & S_IRUSR) != 0 && st.st_uid == user) return true;
  return faccessat(dir, name, R_OK, AT_EACCESS) == 0;
}

// The stamp of name in the folder dir (AT_FDCWD: name is a path). Only files
// that user could open for reading have one. Regular files and pipes are
// judged without being opened: a pipe's non-blocking open never waits, so
// rights alone decide for both. Devices and sockets are really opened, as
// their opening may fail whatever the rights say.
std::optional<DateTime> StampAt(int dir, const char* name, uid_t user) {
  struct stat st;
  if (fstatat(dir, name, &st, 0) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (!MayRead(dir, name, st, user)) return std::nullopt;
  } else if (Fd(openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)).get() < 0) {
    return std::nullopt;
  }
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

// Lists dir, which the caller closes.
void ListDir(DIR* dir, const std::function<void(const FolderEntry&)>& visit) {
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

struct DirCloser {
  DIR* dir;
  ~DirCloser() { closedir(dir); }
};

// Opens a folder to be listed, or failing that (search right without read
// right) at least to look names up in.
int OpenFolderAt(int dir, const char* name) {
  const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::optional<DateTime> ReadFileStamp(const std::string& path) {
  return StampAt(AT_FDCWD, path.c_str(), geteuid());
}

bool ListFolder(const std::string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  const DirCloser closer{dir};
  ListDir(dir, visit);
  return true;
}

// Look-ups go through the folder's descriptor, never through a listing.
struct OpenFolder::Listing {};

// The user is read as a walk opens a folder, not for every file: a job does
// not change its user while it walks. A subfolder takes its parent's.
OpenFolder::OpenFolder(const std::string& folder)
    : fd_(OpenFolderAt(AT_FDCWD, folder.c_str())), user_(geteuid()) {}

OpenFolder::OpenFolder(const OpenFolder& parent, const char* name)
    : fd_(parent.fd_ < 0 ? -1 : OpenFolderAt(parent.fd_, name)), user_(parent.user_) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) close(fd_);
}

std::optional<DateTime> OpenFolder::FileStamp(const char* name) const {
  if (fd_ < 0) return std::nullopt;
  return StampAt(fd_, name, user_);
}

bool OpenFolder::HasFolder(const char* name) const {
  struct stat st;
  return fd_ >= 0 && fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool OpenFolder::List(const std::function<void(const FolderEntry&)>& visit) const {
  if (fd_ < 0) return false;
  // The listing gets a descriptor of its own, which closedir closes, while
  // fd_ stays for the look-ups; sharing the read position is harmless as the
  // folder is listed once.
  const int own = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return false;
  }
  const DirCloser closer{dir};
  ListDir(dir, visit);
  return true;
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
