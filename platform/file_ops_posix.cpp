#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/long_path_posix.h"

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

// The stamp of a last-write time. A copy carries its source's time, so the
// walk converts each time twice in a row; the conversion, the bulk of the
// walk's own work in user space, is kept for the next call of the thread.
std::optional<DateTime> LocalStamp(time_t time) {
  thread_local time_t last_time = 0;
  thread_local std::optional<DateTime> last_stamp;
  thread_local bool known = false;
  if (known && time == last_time) return last_stamp;
  std::optional<DateTime> stamp;
  tm local{};
  if (localtime_r(&time, &local) != nullptr) {
    const int year = local.tm_year + 1900;
    if (year >= 1980 && year <= 2107) {
      stamp = DateTime{year,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec & ~1,
                       0};
    }
  }
  last_time = time;
  last_stamp = stamp;
  known = true;
  return stamp;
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
  return LocalStamp(st.st_mtim.tv_sec);
}

// A folder's entries, read whole so that nothing stays open while they are
// visited: a walk then holds only the folders it stands in.
class FolderListing {
 public:
  // Reads the folder open as fd from its start. False, errno set, when the
  // system refuses.
  bool Read(int fd) {
    // The kernel's records land here; visit never runs while they are read,
    // so one buffer per thread serves every depth of a walk.
    alignas(dirent64) thread_local char records[32 << 10];
    for (;;) {
      const ssize_t n = getdents64(fd, records, sizeof records);
      if (n == 0) return true;
      if (n < 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* record = reinterpret_cast<const dirent64*>(records + at);
        at += record->d_reclen;
        Add(fd, record->d_name, record->d_type);
      }
    }
  }

  void Visit(const std::function<void(const FolderEntry&)>& visit) const {
    for (const Entry& entry : entries_) {
      visit(
          FolderEntry{names_.data() + entry.name, entry.is_folder, entry.is_folder_link});
    }
  }

 private:
  struct Entry {
    std::size_t name;  // where the name starts in names_
    bool is_folder;
    bool is_folder_link;
  };

  void Add(int dir, const char* name, unsigned char type) {
    Entry entry{names_.size(), type == DT_DIR, false};
    bool is_link = type == DT_LNK;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_folder = S_ISDIR(st.st_mode);
      is_link = S_ISLNK(st.st_mode);
    }
    if (is_link) {
      // A link counts by what it points to; a dangling one is a file.
      entry.is_folder = entry.is_folder_link =
          fstatat(dir, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    names_.append(name, std::strlen(name) + 1);
    entries_.push_back(entry);
  }

  std::string names_;
  std::vector<Entry> entries_;
};

// Folders that OpenFolder holds open on this thread. Past the limit a folder
// keeps its path text instead: all jobs of a process share one descriptor
// limit, and a walk would otherwise hold two per level of depth. Below that
// depth each look-up costs the kernel a walk of the path.
constexpr int kHeldFoldersPerThread = 32;
thread_local int held_folders = 0;

// Opens name in dir to be listed, or failing that (search right without read
// right) at least to look names up in; list_error then says why it cannot be
// listed. -1 with list_error 0 when the folder is to be looked up by path:
// the thread holds enough folders, or the process has no descriptor to spare
// (each look-up then opens what it needs, and says so when it cannot).
int HoldFolder(int dir, const char* name, int& list_error) {
  if (held_folders >= kHeldFoldersPerThread) return -1;
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    list_error = EACCES;
    fd = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd >= 0) {
    ++held_folders;
    return fd;
  }
  list_error = errno == EMFILE || errno == ENFILE ? 0 : errno;
  return -1;
}

std::optional<DateTime> StampOfPath(const std::string& path, uid_t user) {
  const PathAt at(path);
  if (!at.ok()) return std::nullopt;
  return StampAt(at.dir(), at.name(), user);
}

}  // namespace

std::optional<DateTime> ReadFileStamp(const std::string& path) {
  return StampOfPath(path, geteuid());
}

bool ListFolder(const std::string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
  FolderListing listing;
  {
    const PathAt at(folder);
    if (!at.ok()) return false;
    const Fd dir(openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || !listing.Read(dir.get())) return false;
  }
  listing.Visit(visit);
  return true;
}

// Look-ups go through the folder's descriptor, never through a listing.
struct OpenFolder::Listing {};

// The user is read as a walk opens a folder, not for every file: a job does
// not change its user while it walks. A subfolder takes its parent's.
OpenFolder::OpenFolder(const std::string& folder) : path_(folder), user_(geteuid()) {
  const PathAt at(folder);
  if (at.ok()) {
    fd_ = HoldFolder(at.dir(), at.name(), list_error_);
  } else if (errno != EMFILE && errno != ENFILE) {
    list_error_ = errno;
  }
}

OpenFolder::OpenFolder(const OpenFolder& parent, const char* name)
    : path_(parent.path_ + name + '/'), user_(parent.user_) {
  if (parent.fd_ < 0) {
    if (parent.list_error_ != 0) list_error_ = ENOENT;
  } else {
    fd_ = HoldFolder(parent.fd_, name, list_error_);
  }
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) {
    close(fd_);
    --held_folders;
  }
}

std::optional<DateTime> OpenFolder::FileStamp(const char* name) const {
  if (fd_ >= 0) return StampAt(fd_, name, user_);
  if (list_error_ != 0) return std::nullopt;
  return StampOfPath(path_ + name, user_);
}

bool OpenFolder::HasFolder(const char* name) const {
  if (fd_ >= 0) {
    struct stat st;
    return fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }
  return list_error_ == 0 && DirectoryExists(path_ + name);
}

bool OpenFolder::List(const std::function<void(const FolderEntry&)>& visit) const {
  if (list_error_ != 0) {
    errno = list_error_;
    return false;
  }
  if (fd_ < 0) return ListFolder(path_, visit);
  FolderListing listing;
  if (!listing.Read(fd_)) return false;
  listing.Visit(visit);
  return true;
}

NewCopy CopyToNewFile(const std::string& source, const std::string& target,
                      std::uint64_t* size) {
  // Non-blocking, so a named pipe in the source cannot hold the job forever.
  const Fd in([&] {
    const PathAt at(source);
    return at.ok() ? openat(at.dir(), at.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  }());
  if (in.get() < 0) ThrowErrno(errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) ThrowErrno(errno);
  if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
  // Pipes, sockets and devices have no content to keep; a device may not end.
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  // Owner-only until complete: a half-written copy is nobody else's business.
  const PathAt at(target);
  if (!at.ok()) ThrowErrno(errno);
  Fd out(openat(at.dir(), at.name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return NewCopy::kTargetExists;
    ThrowErrno(errno);
  }
  // The copy belongs to whoever runs the job: a setuid bit that another user
  // set on the source would make the copy run as that user (root, usually).
  const mode_t kept = st.st_uid == geteuid() ? 07777 : 0777;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!CopyContent(in.get(), out.get(), st.st_size) ||
      fchmod(out.get(), st.st_mode & kept) != 0) {
    const int error = errno;
    unlinkat(at.dir(), at.name(), 0);
    ThrowErrno(error);
  }
  // Written to while it was read: the copy may hold parts of two versions.
  struct stat after;
  if (fstat(in.get(), &after) != 0 || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    unlinkat(at.dir(), at.name(), 0);
    return NewCopy::kSourceChanged;
  }
  if (futimens(out.get(), times) != 0 || out.Close() != 0) {
    const int error = errno;
    unlinkat(at.dir(), at.name(), 0);
    ThrowErrno(error);
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return NewCopy::kDone;
}

namespace {

int OpenForFlush(const std::string& path) {
  const PathAt at(path);
  return at.ok() ? openat(at.dir(), at.name(), O_RDONLY | O_CLOEXEC) : -1;
}

bool StatPath(const std::string& path, struct stat& st) {
  const PathAt at(path);
  return at.ok() && fstatat(at.dir(), at.name(), &st, 0) == 0;
}

}  // namespace

void FlushFiles(const std::vector<std::string>& paths) {
  // One file: its own data alone, which spares the rest of the file system.
  if (paths.size() == 1) {
    const Fd fd(OpenForFlush(paths[0]));
    if (fd.get() < 0 || fdatasync(fd.get()) != 0) ThrowErrno(errno);
    return;
  }
  // Several: one flush of every file system they lie on, which writes them
  // all in one sweep instead of waiting for the disk once per file.
  std::vector<dev_t> flushed;
  for (const auto& path : paths) {
    struct stat st;
    if (!StatPath(path, st)) ThrowErrno(errno);
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    const Fd fd(OpenForFlush(path));
    if (fd.get() < 0 || syncfs(fd.get()) != 0) ThrowErrno(errno);
    flushed.push_back(st.st_dev);
  }
}

std::optional<std::uint64_t> FolderDevice(const std::string& folder) {
  struct stat st;
  if (!StatPath(folder, st)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

// POSIX renames over read-only files; the folder's rights decide, so there
// is no attribute to clear here.
void RenameOver(const std::string& from, const std::string& to, const std::string&) {
  const PathAt from_at(from);
  if (!from_at.ok()) ThrowErrno(errno);
  const PathAt to_at(to);
  if (!to_at.ok() ||
      renameat(from_at.dir(), from_at.name(), to_at.dir(), to_at.name()) != 0) {
    ThrowErrno(errno);
  }
}

bool RemoveFile(const std::string& path) {
  const PathAt at(path);
  return at.ok() && unlinkat(at.dir(), at.name(), 0) == 0;
}

NewLink LinkFile(const std::string& existing, const std::string& link) {
  const PathAt from(existing);
  if (!from.ok()) return NewLink::kFailed;
  const PathAt to(link);
  if (!to.ok()) return NewLink::kFailed;
  if (linkat(from.dir(), from.name(), to.dir(), to.name(), 0) == 0) return NewLink::kDone;
  if (errno == EEXIST) return NewLink::kExists;
  // FAT and exFAT answer EPERM; a file at its limit of links EMLINK.
  return errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS
             ? NewLink::kUnsupported
             : NewLink::kFailed;
}

bool RemoveFolder(const std::string& path) {
  const PathAt at(path);
  if (!at.ok()) return false;
  struct stat st;
  // A link to a folder goes as the file it is.
  if (fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return unlinkat(at.dir(), at.name(), 0) == 0;
  }
  return unlinkat(at.dir(), at.name(), AT_REMOVEDIR) == 0;
}

std::string LastSystemErrorText() { return ErrnoText(errno); }

}  // namespace bv
