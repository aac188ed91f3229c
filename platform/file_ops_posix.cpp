#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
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
bool CopyRange(int in, int out, off_t size) {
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
  // The size was taken before the copy, and a file whose size changed
  // meanwhile is caught by the caller's second look; only a file that
  // claims no size at all (some pseudo-files) is read to its end.
  if (kernel_copy && size > 0) return true;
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

// Copies a file with holes part by part, leaving the holes out, as cp does:
// only the data the file really holds is read and written, and the copy ends
// at the source's size. False, errno set, on failure; false with errno 0
// where the file system cannot tell holes from data (the caller then copies
// it whole).
bool CopySparse(int in, int out, off_t size) {
  bool kernel_copy = true;
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) errno = 0;
      return false;
    }
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) return false;
    if (hole > size) hole = size;
    while (data < hole) {
      if (kernel_copy) {
        off_t out_at = data;
        const ssize_t n =
            copy_file_range(in, &data, out, &out_at, static_cast<size_t>(hole - data), 0);
        if (n > 0) continue;
        if (n == 0) break;  // the file shrank while being copied
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return false;
        kernel_copy = false;
      }
      char buffer[1 << 16];
      const auto want = static_cast<size_t>(std::min<off_t>(sizeof buffer, hole - data));
      const ssize_t r = pread(in, buffer, want, data);
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      for (ssize_t written = 0; written < r;) {
        const ssize_t w = pwrite(out, buffer + written, static_cast<size_t>(r - written),
                                 data + written);
        if (w < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        written += w;
      }
      data += r;
    }
    at = hole;
  }
  return ftruncate(out, size) == 0;
}

// A file whose blocks hold less than its size has holes; only such a file
// pays for looking for them.
bool CopyContent(int in, int out, const struct stat& st) {
  if (st.st_size > 0 && st.st_blocks * 512 < st.st_size) {
    if (CopySparse(in, out, st.st_size)) return true;
    if (errno != 0) return false;
  }
  return CopyRange(in, out, st.st_size);
}

// A user that stands for a process whose reads no file's rights refuse (it
// holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, as root and the service's
// unit do): no other user can be -1.
constexpr uid_t kReadsAll = static_cast<uid_t>(-1);

// Whether the calling thread holds the capability cap in its effective set.
bool HasCapability(unsigned cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// The user whose rights decide what the calling thread may read: kReadsAll
// when its capabilities pass over rights, which spares a walk over other
// users' files a look at each file's rights.
uid_t ReadingUser() {
  if (HasCapability(CAP_DAC_OVERRIDE) || HasCapability(CAP_DAC_READ_SEARCH))
    return kReadsAll;
  return geteuid();
}

// File systems (by device) that refused an owner the process may give, as a
// network share that maps root to nobody does: copies there are the
// service's, and an owner that differs does not make them another's, which
// would copy them again on every backup.
class RefusedOwners {
 public:
  void Add(dev_t device) {
    std::lock_guard lock(mutex_);
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
      devices_.push_back(device);
  }
  bool Has(dev_t device) {
    std::lock_guard lock(mutex_);
    return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<dev_t> devices_;
};

RefusedOwners& OwnersRefused() {
  static RefusedOwners refused;
  return refused;
}

// Whether copies in the folder fd take their sources' owners: the thread may
// give files away, and the file system keeps owners at all. FAT and exFAT
// show every file as the mount's owner and refuse any other.
bool KeepsOwnersAt(int fd) {
  constexpr decltype(statfs::f_type) kFat = 0x4d44;
  constexpr decltype(statfs::f_type) kExFat = 0x2011BAB0;
  struct statfs fs;
  struct stat st;
  return HasCapability(CAP_CHOWN) && fstatfs(fd, &fs) == 0 && fs.f_type != kFat &&
         fs.f_type != kExFat && fstat(fd, &st) == 0 && !OwnersRefused().Has(st.st_dev);
}

// FUSE hands a file's fsync to the program behind the mount, but stops a
// flush of the whole file system (syncfs) in the kernel and reports success:
// an exFAT or NTFS disk served through FUSE, or sshfs, would be told to write
// nothing. Copies there are flushed one by one.
bool FlushedOnlyFileByFile(int folder_fd) {
  constexpr decltype(statfs::f_type) kFuse = 0x65735546;
  struct statfs fs;
  return fstatfs(folder_fd, &fs) == 0 && fs.f_type == kFuse;
}

// Whether opening the file st describes for reading passes the permission
// check, for user, the effective user. For the file's owner the owner's read
// bit settles it (access lists never narrow the owner's rights), which spares
// the common case a second look-up of the name; anyone else asks the kernel.
bool MayRead(int dir, const char* name, const struct stat& st, uid_t user) {
  if (user == kReadsAll) return true;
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

// The state of name in the folder dir (AT_FDCWD: name is a path), the name
// itself and never what a link leads to. Nothing is opened: a regular file
// is judged readable from its rights.
std::optional<FileState> StateAt(int dir, const char* name, uid_t user) {
  struct stat st;
  // The folder itself is looked at through its descriptor, without a look-up.
  const bool itself = name[0] == '.' && name[1] == '\0' && dir != AT_FDCWD;
  if ((itself ? fstat(dir, &st) : fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW)) != 0)
    return std::nullopt;
  FileState state;
  state.written = {st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  state.owner = st.st_uid;
  state.group = st.st_gid;
  state.mode = st.st_mode & 07777;
  state.changed = {st.st_ctim.tv_sec, static_cast<std::int32_t>(st.st_ctim.tv_nsec)};
  if (S_ISREG(st.st_mode)) {
    state.kind = FileState::Kind::kFile;
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.readable = MayRead(dir, name, st, user);
  } else if (S_ISDIR(st.st_mode)) {
    state.kind = FileState::Kind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    state.kind = FileState::Kind::kLink;
  }
  return state;
}

// The stamp of name in the folder dir: only a regular file that user could
// open for reading has one. A link has none, whatever it leads to, and
// neither has a device, a pipe or a socket, which are never opened.
std::optional<DateTime> StampAt(int dir, const char* name, uid_t user) {
  const auto state = StateAt(dir, name, user);
  if (!state || !state->readable) return std::nullopt;
  return LocalStamp(state->written.seconds);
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
      FolderEntry visited{names_.data() + entry.name, entry.is_folder,
                          entry.is_folder_link};
      visited.is_link = entry.is_link;
      visit(visited);
    }
  }

 private:
  struct Entry {
    std::size_t name;  // where the name starts in names_
    bool is_folder;
    bool is_folder_link;
    bool is_link;
  };

  void Add(int dir, const char* name, unsigned char type) {
    Entry entry{names_.size(), type == DT_DIR, false, false};
    bool is_link = type == DT_LNK;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_folder = S_ISDIR(st.st_mode);
      is_link = S_ISLNK(st.st_mode);
    }
    if (is_link) {
      // Only looked at, never opened: a link to a folder is left out as one,
      // any other link is copied as the link it is.
      entry.is_folder = entry.is_folder_link =
          fstatat(dir, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      entry.is_link = !entry.is_folder_link;
    }
    names_.append(name, std::strlen(name) + 1);
    entries_.push_back(entry);
  }

  std::string names_;
  std::vector<Entry> entries_;
};

// All jobs of a process share one limit of open descriptors, and a walk holds
// one per level of each tree it walks. The soft limit (1024 under systemd) is
// raised to the hard one once, so that the depth a walk reaches is bounded by
// the hard limit instead of a path fallback that would follow links.
void RaiseDescriptorLimit() {
  static const bool raised = [] {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    return true;
  }();
  (void)raised;
}

// Opens name in dir as a folder to be listed, or failing that (search right
// without read right) at least to look names up in; list_error then says why
// it cannot be listed. With follow false a link is never followed: the open
// fails (ELOOP or ENOTDIR), whatever the link leads to. -1, errno set, when
// the folder cannot be opened.
int HoldFolder(int dir, const char* name, bool follow, int& list_error) {
  const int nofollow = follow ? 0 : O_NOFOLLOW;
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
  if (fd < 0 && errno == EACCES) {
    list_error = EACCES;
    fd = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
  }
  if (fd >= 0 && list_error != 0) {
    // O_PATH with O_NOFOLLOW would hold a link itself.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      close(fd);
      errno = ENOTDIR;
      return -1;
    }
  }
  return fd;
}

// The names of the extended attributes of fd, each ended by a zero byte;
// empty where the file system keeps none. False when they cannot be read.
bool AttributeNames(int fd, std::vector<char>& names) {
  names.resize(1024);
  for (;;) {
    const ssize_t length = flistxattr(fd, names.data(), names.size());
    if (length >= 0) {
      names.resize(static_cast<std::size_t>(length));
      return true;
    }
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
      names.clear();
      return true;
    }
    if (errno != ERANGE) return false;
    const ssize_t wanted = flistxattr(fd, nullptr, 0);
    if (wanted < 0) return false;
    names.resize(static_cast<std::size_t>(wanted) + 1);
  }
}

bool IsAccessList(const char* name) {
  return std::strncmp(name, "system.posix_acl_", 17) == 0;
}

bool HasName(const std::vector<char>& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    if (std::strcmp(&names[at], name) == 0) return true;
  }
  return false;
}

// Gives to exactly the extended attributes of from: access lists
// (system.posix_acl_*), user.*, security.* and trusted.* as far as the
// process may set them; a name the target refuses is left out. Any that to
// holds and from lacks is removed, so an access list that to inherited from a
// default list of its folder never stays. With acls false, to ends without
// access lists whatever from holds. False when to may be left with an access
// list other than from's (one could not be copied or removed, or the names
// could not be read), so the caller can keep the copy's group bits, which
// stand for a list's mask, shut.
bool CopyAttributes(int from, int to, bool acls) {
  std::vector<char> names;
  std::vector<char> held;
  if (!AttributeNames(from, names) || !AttributeNames(to, held)) return false;
  bool lists_exact = true;
  for (std::size_t at = 0; at < held.size(); at += std::strlen(&held[at]) + 1) {
    const char* name = &held[at];
    const bool is_acl = IsAccessList(name);
    if ((is_acl && !acls) || !HasName(names, name)) {
      if (fremovexattr(to, name) != 0 && errno != ENODATA && is_acl) lists_exact = false;
    }
  }
  std::vector<char> value(256);
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool is_acl = IsAccessList(name);
    if (is_acl && !acls) continue;
    ssize_t size;
    for (;;) {
      size = fgetxattr(from, name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
      const ssize_t wanted = fgetxattr(from, name, nullptr, 0);
      if (wanted < 0) break;
      value.resize(static_cast<std::size_t>(wanted) + 1);
    }
    if ((size < 0 ||
         fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) &&
        is_acl) {
      lists_exact = false;
    }
  }
  return lists_exact;
}

// Gives to the rights of from, which st describes, in an order that never
// opens to wider than both its old and its new rights: an entry others may
// see already (existing) is made private to the service first (a new copy is
// private from its creation); then owner and group; then the access lists
// and other extended attributes (a change of owner drops
// security.capability, so they come after); the mode last, since a change
// of owner clears setuid and setgid. Where the owner cannot be set (FAT,
// exFAT, or a service that is not root copying another user's file) the copy
// is the service's, with CopyMode's bits and no access list, which would
// open it to others under the service's name. False, errno set, when the
// mode could not be set; the entry is then left private where it could be
// made so.
bool CopyRights(int from, const struct stat& st, int to, bool bound_by_rights,
                bool existing) {
  const bool folder = S_ISDIR(st.st_mode);
  if (existing && fchmod(to, folder ? 0700 : 0600) != 0) return false;
  // A change of owner that changes nothing still writes the entry (its
  // change time) to the file system's journal: a copy made by the source's
  // own owner is spared it.
  struct stat held;
  const bool looked = fstat(to, &held) == 0;
  const bool owned = (looked && held.st_uid == st.st_uid && held.st_gid == st.st_gid) ||
                     fchown(to, st.st_uid, st.st_gid) == 0;
  // Only a new copy tells of the file system: an existing one may refuse for
  // its own reasons (immutable).
  if (!owned && !existing && (errno == EPERM || errno == EINVAL) && looked)
    OwnersRefused().Add(held.st_dev);
  const bool group_kept = owned || fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0;
  mode_t mode = CopyMode(st.st_mode, folder, owned, group_kept, bound_by_rights);
  // The list that says who else may read could not be made the source's:
  // the group bits, which stand for its mask, stay shut.
  if (!CopyAttributes(from, to, owned)) mode &= 07707;
  return fchmod(to, mode) == 0;
}

// Copies at least this large start their write to the disk at once.
constexpr off_t kWriteBackStart = 1 << 20;

// Copies the regular file name of source_dir to temp, a new name in
// target_dir. See OpenFolder::CopyFileFrom.
NewCopy CopyAt(int source_dir, const char* name, int target_dir, const char* temp,
               std::uint64_t* size, bool bound_by_rights, bool flush = false) {
  // Looked at before it is opened: a device, a pipe or a socket is never
  // opened (a tape would rewind, a terminal could become the service's).
  struct stat st;
  if (fstatat(source_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowErrno(errno);
  if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  // Whatever is swapped in after that look is refused by the open itself (a
  // link) or by the look at what was opened; non-blocking and without a
  // controlling terminal all the same.
  const Fd in(openat(source_dir, name,
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (in.get() < 0) ThrowErrno(errno);
  if (fstat(in.get(), &st) != 0) ThrowErrno(errno);
  if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  // Owner-only until complete: a half-written copy is nobody else's business.
  Fd out(openat(target_dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return NewCopy::kTargetExists;
    ThrowErrno(errno);
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!CopyContent(in.get(), out.get(), st)) {
    const int error = errno;
    unlinkat(target_dir, temp, 0);
    ThrowErrno(error);
  }
  // The batch's flush waits for the disk; starting the write now lets the
  // disk work while the next files are copied. Only a start: a failure of
  // this write is still told to the flush.
  if (st.st_size >= kWriteBackStart)
    sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!CopyRights(in.get(), st, out.get(), bound_by_rights, false)) {
    const int error = errno;
    unlinkat(target_dir, temp, 0);
    ThrowErrno(error);
  }
  // Written to while it was read: the copy may hold parts of two versions.
  struct stat after;
  if (fstat(in.get(), &after) != 0 || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    unlinkat(target_dir, temp, 0);
    return NewCopy::kSourceChanged;
  }
  // Where each copy is flushed on its own, it is flushed here, on the
  // thread that wrote it: copies written side by side are flushed side by
  // side, and through the descriptor that wrote it, not one opened again.
  if (futimens(out.get(), times) != 0 || (flush && fdatasync(out.get()) != 0) ||
      out.Close() != 0) {
    const int error = errno;
    unlinkat(target_dir, temp, 0);
    ThrowErrno(error);
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return NewCopy::kDone;
}

std::optional<std::string> LinkTextAt(int dir, const char* name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(dir, name, text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::optional<DateTime> StampOfPath(const std::string& path, uid_t user) {
  const PathAt at(path);
  if (!at.ok()) return std::nullopt;
  return StampAt(at.dir(), at.name(), user);
}

}  // namespace

std::optional<DateTime> ReadFileStamp(const std::string& path) {
  return StampOfPath(path, ReadingUser());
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

// The user (or that rights do not bind it) is read as a walk opens a folder,
// not for every file: a job does not change its user or capabilities while
// it walks. A subfolder takes its parent's.
OpenFolder::OpenFolder(const std::string& folder) : path_(folder), user_(ReadingUser()) {
  RaiseDescriptorLimit();
  const PathAt at(folder);
  fd_ = at.ok() ? HoldFolder(at.dir(), at.name(), true, list_error_) : -1;
  if (fd_ < 0) {
    error_ = errno;
  } else {
    keeps_owners_ = KeepsOwnersAt(fd_);
    flushes_each_copy_ = FlushedOnlyFileByFile(fd_);
  }
}

OpenFolder::OpenFolder(const OpenFolder& parent, const char* name)
    : path_(parent.path_ + name + '/'),
      user_(parent.user_),
      keeps_owners_(parent.keeps_owners_),
      flushes_each_copy_(parent.flushes_each_copy_) {
  if (parent.fd_ < 0) {
    error_ = parent.error_ != 0 ? parent.error_ : ENOENT;
  } else {
    fd_ = HoldFolder(parent.fd_, name, false, list_error_);
    if (fd_ < 0) error_ = errno;
  }
}

// Which folder it is is noted as it is let go of, so that a walk that never
// goes deep pays nothing for it.
void OpenFolder::Release() const {
  if (fd_ < 0) return;
  struct stat st;
  if (fstat(fd_, &st) != 0) return;  // kept: it could not be told again
  device_ = st.st_dev;
  inode_ = st.st_ino;
  close(fd_);
  fd_ = -1;
  error_ = EBADF;
}

bool OpenFolder::Reacquire(const OpenFolder& child) const {
  if (fd_ >= 0) return true;
  if (child.fd_ < 0) return false;
  // ".." is never a link; what it leads to is checked to be this folder.
  int list_error = 0;
  const int fd = HoldFolder(child.fd_, "..", false, list_error);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    close(fd);
    error_ = ENOENT;
    return false;
  }
  fd_ = fd;
  error_ = 0;
  return true;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) close(fd_);
}

bool OpenFolder::ok() const { return fd_ >= 0; }

std::string OpenFolder::Error() const { return ErrnoText(error_); }

std::optional<DateTime> OpenFolder::FileStamp(const char* name) const {
  if (fd_ < 0) return std::nullopt;
  return StampAt(fd_, name, user_);
}

bool OpenFolder::HasFolder(const char* name) const {
  struct stat st;
  return fd_ >= 0 && fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

bool OpenFolder::List(const std::function<void(const FolderEntry&)>& visit) const {
  if (fd_ < 0 || list_error_ != 0) {
    errno = fd_ < 0 ? error_ : list_error_;
    return false;
  }
  FolderListing listing;
  if (!listing.Read(fd_)) return false;
  listing.Visit(visit);
  return true;
}

std::optional<FileState> OpenFolder::State(const char* name) const {
  if (fd_ < 0) {
    errno = error_;
    return std::nullopt;
  }
  return StateAt(fd_, name, user_);
}

std::optional<std::string> OpenFolder::LinkText(const char* name) const {
  if (fd_ < 0) return std::nullopt;
  return LinkTextAt(fd_, name);
}

std::optional<std::uint64_t> OpenFolder::Device() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

bool OpenFolder::MakeFolder(const char* name) const {
  if (fd_ < 0) {
    errno = error_;
    return false;
  }
  return mkdirat(fd_, name, 0700) == 0;
}

bool OpenFolder::BoundByRights() const { return user_ != kReadsAll; }

// Owner, group, mode and change time show every change of rights here.
std::optional<OpenFolder::RightsDifference> OpenFolder::CompareRights(const char*,
                                                                      const OpenFolder&,
                                                                      const char*) const {
  return RightsDifference::kNone;
}

bool OpenFolder::TakeRights(const OpenFolder& source) const {
  struct stat st;
  if (fd_ < 0 || source.fd_ < 0) {
    errno = fd_ < 0 ? error_ : source.error_;
    return false;
  }
  if (fstat(source.fd_, &st) != 0) return false;
  // A folder held only to look names up in (O_PATH) gives no attributes; the
  // copy then keeps no access list, and its group bits stay shut.
  return CopyRights(source.fd_, st, fd_, user_ != kReadsAll, true);
}

namespace {

// Opens the regular file name of dir to read or change its attributes,
// never a link, a device or a pipe (refused with the system's reason, or
// EINVAL for anything but a file).
int OpenRegular(int dir, const char* name) {
  const int fd =
      openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

bool OpenFolder::TakeRights(const char* name, const OpenFolder& source,
                            const char* source_name) const {
  if (fd_ < 0 || source.fd_ < 0) {
    errno = fd_ < 0 ? error_ : source.error_;
    return false;
  }
  const Fd from(OpenRegular(source.fd_, source_name));
  if (from.get() < 0) return false;
  const Fd to(OpenRegular(fd_, name));
  struct stat st;
  if (to.get() < 0 || fstat(from.get(), &st) != 0) return false;
  return CopyRights(from.get(), st, to.get(), user_ != kReadsAll, true);
}

bool OpenFolder::MakeServiceOwned(const OpenFolder& like) const {
  struct stat st;
  if (fd_ < 0 || like.fd_ < 0) {
    errno = fd_ < 0 ? error_ : like.error_;
    return false;
  }
  if (fstat(like.fd_, &st) != 0 || fchmod(fd_, 0700) != 0 ||
      fchown(fd_, geteuid(), getegid()) != 0)
    return false;
  for (const char* list : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (fremovexattr(fd_, list) != 0 && errno != ENODATA && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
      return false;
  }
  return fchmod(fd_, (st.st_mode & 0755) | 0700) == 0;
}

// Copies are flushed through their file system, so none is held open.
void OpenCopy::Close() { handle_ = nullptr; }

NewCopy OpenFolder::CopyFileFrom(const OpenFolder& source, const char* name,
                                 const char* temp, std::uint64_t* size,
                                 OpenCopy* keep) const {
  if (source.fd_ < 0) ThrowErrno(source.error_);
  if (fd_ < 0) ThrowErrno(error_);
  const bool flush = flushes_each_copy_ && keep != nullptr;
  const NewCopy done =
      CopyAt(source.fd_, name, fd_, temp, size, user_ != kReadsAll, flush);
  if (flush && done == NewCopy::kDone) keep->flushed_ = true;
  return done;
}

NewCopy OpenFolder::CopyLinkFrom(const OpenFolder& source, const char* name,
                                 const char* temp) const {
  if (source.fd_ < 0) ThrowErrno(source.error_);
  if (fd_ < 0) ThrowErrno(error_);
  struct stat st;
  if (fstatat(source.fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowErrno(errno);
  if (!S_ISLNK(st.st_mode)) throw std::runtime_error("not a symbolic link");
  const auto text = LinkTextAt(source.fd_, name);
  if (!text) ThrowErrno(errno);
  if (symlinkat(text->c_str(), fd_, temp) != 0) {
    if (errno == EEXIST) return NewCopy::kTargetExists;
    ThrowErrno(errno);
  }
  // A link's own rights mean nothing; its owner and time are kept as cp -a
  // keeps them, where the target can hold them, through a handle of the link
  // itself: where another user can write in this folder, she may have swapped
  // something else in under temp meanwhile, and a change by name would give
  // her that. What is opened must be the service's own link of this text.
  // A target that cannot hold them keeps the link as the service made it.
  const Fd link(openat(fd_, temp, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat made;
  if (link.get() < 0 || fstat(link.get(), &made) != 0 || !S_ISLNK(made.st_mode) ||
      made.st_uid != geteuid() || LinkTextAt(link.get(), "") != text) {
    // Never placed: the name is not the link this call made.
    throw std::runtime_error(ErrnoText(EEXIST));
  }
  if (fchownat(link.get(), "", st.st_uid, st.st_gid, AT_EMPTY_PATH) != 0) errno = 0;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(link.get(), "", times, AT_EMPTY_PATH) != 0) errno = 0;
  return NewCopy::kDone;
}

void OpenFolder::Rename(const char* from, const char* to, const OpenFolder*, const char*,
                        const OpenCopy*) const {
  // POSIX renames over read-only files; the folder's rights decide, so there
  // is no attribute to clear here.
  if (fd_ < 0) ThrowErrno(error_);
  if (renameat(fd_, from, fd_, to) != 0) ThrowErrno(errno);
}

void OpenFolder::MoveTo(const char* name, const OpenFolder& to_folder,
                        const char* to_name) const {
  if (fd_ < 0 || to_folder.fd_ < 0) ThrowErrno(fd_ < 0 ? error_ : to_folder.error_);
  if (renameat(fd_, name, to_folder.fd_, to_name) != 0) ThrowErrno(errno);
}

namespace {

NewLink LinkResult(bool done) {
  if (done) return NewLink::kDone;
  if (errno == EEXIST) return NewLink::kExists;
  // FAT and exFAT answer EPERM; a file at its limit of links EMLINK.
  return errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS
             ? NewLink::kUnsupported
             : NewLink::kFailed;
}

}  // namespace

NewLink OpenFolder::Link(const char* name, const OpenFolder& to_folder,
                         const char* link) const {
  if (fd_ < 0 || to_folder.fd_ < 0) {
    errno = fd_ < 0 ? error_ : to_folder.error_;
    return NewLink::kFailed;
  }
  // Without AT_SYMLINK_FOLLOW a link is linked as itself.
  return LinkResult(linkat(fd_, name, to_folder.fd_, link, 0) == 0);
}

bool OpenFolder::RemoveFile(const char* name) const {
  return fd_ >= 0 && unlinkat(fd_, name, 0) == 0;
}

bool OpenFolder::RemoveFolder(const char* name) const {
  return fd_ >= 0 && unlinkat(fd_, name, AT_REMOVEDIR) == 0;
}

NewCopy CopyToNewFile(const std::string& source, const std::string& target,
                      std::uint64_t* size) {
  const PathAt from(source);
  if (!from.ok()) ThrowErrno(errno);
  const PathAt to(target);
  if (!to.ok()) ThrowErrno(errno);
  return CopyAt(from.dir(), from.name(), to.dir(), to.name(), size,
                ReadingUser() != kReadsAll);
}

namespace {

bool StatPath(const std::string& path, struct stat& st) {
  const PathAt at(path);
  return at.ok() && fstatat(at.dir(), at.name(), &st, 0) == 0;
}

}  // namespace

void FlushFiles(const std::vector<FolderFile>& files) {
  // One file's own data alone, which spares the rest of the file system.
  const auto flush_one = [](const FolderFile& file) {
    if (file.copy != nullptr && file.copy->flushed_) return;
    const OpenFolder& folder = *file.folder;
    if (folder.fd_ < 0) ThrowErrno(folder.error_);
    const Fd fd(openat(folder.fd_, file.name.c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    // A symbolic link lives in its folder, which the file system's flush
    // writes (or, behind FUSE, the folder's own).
    if (fd.get() < 0 && errno == ELOOP) {
      if (FlushedOnlyFileByFile(folder.fd_)) {
        const Fd dir(openat(folder.fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || fsync(dir.get()) != 0) ThrowErrno(errno);
      } else if (syncfs(folder.fd_) != 0) {
        ThrowErrno(errno);
      }
      return;
    }
    if (fd.get() < 0 || fdatasync(fd.get()) != 0) ThrowErrno(errno);
  };
  if (files.size() == 1) {
    flush_one(files[0]);
    return;
  }
  // Several: one flush of every file system they lie on, which writes them
  // all in one sweep instead of waiting for the disk once per file. Each is
  // flushed through the folder of its first file: a descriptor hears of the
  // write-back failures that came after it was opened, also those that another
  // job's flush was told of first, and that folder was open before any file
  // of the batch was written (a folder newly opened to flush would hear
  // nothing of them).
  std::vector<dev_t> flushed;
  std::vector<dev_t> file_by_file;
  const OpenFolder* last = nullptr;
  bool last_file_by_file = false;
  for (const auto& file : files) {
    if (file.folder != last) {
      last = file.folder;
      struct stat st;
      if (last->fd_ < 0) ThrowErrno(last->error_);
      if (fstat(last->fd_, &st) != 0) ThrowErrno(errno);
      last_file_by_file = std::find(file_by_file.begin(), file_by_file.end(),
                                    st.st_dev) != file_by_file.end();
      if (!last_file_by_file &&
          std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end()) {
        last_file_by_file = FlushedOnlyFileByFile(last->fd_);
        if (last_file_by_file) {
          file_by_file.push_back(st.st_dev);
        } else {
          if (syncfs(last->fd_) != 0) ThrowErrno(errno);
          flushed.push_back(st.st_dev);
        }
      }
    }
    if (last_file_by_file) flush_one(file);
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
  return LinkResult(linkat(from.dir(), from.name(), to.dir(), to.name(), 0) == 0);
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

std::size_t PendingFolderBudget() {
  RaiseDescriptorLimit();
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 8;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 8, 1024);
}

bool NamesIgnoreCase() { return false; }

std::string NameKey(std::string_view name) { return std::string(name); }

std::string LastSystemErrorText() { return ErrnoText(errno); }

}  // namespace bv
