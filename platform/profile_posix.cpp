// The private-profile format without the Windows profile functions. A write
// changes only the bytes of the one key line it concerns and replaces the file
// through a temporary file in the same folder, so a crash leaves either the
// old file or the new one. The temporary file takes on everything that makes
// the file what it is (owner, group, rights, access lists and other extended
// attributes), its rights narrowed to reading and writing by its owner and
// reading by its group; where it cannot, or where the file has other names, the file
// is rewritten where it is instead, as Windows always does.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/text.h"

namespace bv {
namespace {

// The Windows profile functions serialise their callers within a process;
// this does the same, so a reader never meets a write halfway and two writes
// never lose each other's change.
std::mutex& ProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// The rights a rewritten file keeps: its owner's reading and writing and its
// group's reading. jdbak.ini names private folders and takes orders, so
// nobody else may read it, and nobody but its owner change it.
constexpr mode_t kPrivateRights = 0640;

// Creates a file of a new name beside path, open to its owner alone.
int CreateSibling(const std::string& path, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Rewrites the existing file where it is, keeping all it is besides its
// bytes. The new text goes over the old before the rest is cut off, so a file
// that does not grow needs no new space; an interruption halfway can still
// leave a mix of the two.
bool RewriteInPlace(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~kPrivateRights) != 0)
    (void)::fchmod(fd, st.st_mode & kPrivateRights);
  bool ok = true;
  for (std::string_view rest = content; ok && !rest.empty();) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(),
                               static_cast<off_t>(content.size() - rest.size()));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The names of the extended attributes of a file (path) or of an open one
// (fd >= 0), or nullopt when they cannot be listed. A file system without
// them has none.
std::optional<std::vector<std::string>> AttributeNames(const std::string& path, int fd) {
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size =
        fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                                : ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      names.emplace_back(buffer.data() + at);
      at += names.back().size() + 1;
    }
    return names;
  }
}

// Gives the open file fd exactly the extended attributes of the file at path:
// access lists, security labels, the user's own. What the folder's default
// access list gave the new file and the original lacks goes. False when any
// of it cannot be done.
bool CopyAttributes(const std::string& path, int fd) {
  const auto wanted = AttributeNames(path, -1);
  const auto present = AttributeNames(path, fd);
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
        ::fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  std::vector<char> value;
  for (const std::string& name : *wanted) {
    ssize_t size;
    for (;;) {
      size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0 || ::fsetxattr(fd, name.c_str(), value.data(),
                                static_cast<std::size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Makes the new file at fd what the old one at path was besides its bytes.
// Any part that cannot be given (another owner without root's rights, a
// label we may not set) makes the caller keep the old file.
bool TakeOnIdentity(const std::string& path, const struct stat& original, int fd) {
  // The owner first: a change of owner clears set-id bits, which the rights
  // below put back.
  if (::fchown(fd, original.st_uid, original.st_gid) != 0) return false;
  if (::fchmod(fd, original.st_mode & kPrivateRights) != 0) return false;
  // The access list comes next: it holds the rights as well, mask and all;
  // the rights then take back what it gives beyond them.
  if (!CopyAttributes(path, fd)) return false;
  return (original.st_mode & 07777 & ~kPrivateRights) == 0 ||
         ::fchmod(fd, original.st_mode & kPrivateRights) == 0;
}

// Puts content in place of the file at path (a real file, no link).
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

enum class Replaced { kDone, kFailed, kChangedMeanwhile };

Replaced Outcome(bool ok) { return ok ? Replaced::kDone : Replaced::kFailed; }

// Whether the file at path is still as seen (nullptr: missing) when it was
// read.
bool Unchanged(const std::string& path, const struct stat* seen) {
  struct stat now;
  const bool exists = ::stat(path.c_str(), &now) == 0;
  return exists == (seen != nullptr) && (!exists || SameState(now, *seen));
}

// Puts content in place of the file at path (a real file, no link), which
// was read as seen (nullptr: missing). An edit someone else saved meanwhile
// is not written over: the caller reads the file again and makes its change
// in that.
Replaced ReplaceFile(const std::string& path, std::string_view content,
                     const struct stat* seen) {
  if (!Unchanged(path, seen)) return Replaced::kChangedMeanwhile;
  const bool exists = seen != nullptr;
  struct stat original {};
  if (exists) original = *seen;
  // A rename would replace a file its owner made read-only; Windows refuses
  // to write one.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return Replaced::kFailed;
  // A rename would split a file with other names from them.
  if (exists && original.st_nlink > 1) return Outcome(RewriteInPlace(path, content));
  std::string temp;
  const int fd = CreateSibling(path, &temp);
  if (fd < 0) return Outcome(exists && RewriteInPlace(path, content));
  if (exists && !TakeOnIdentity(path, original, fd)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Outcome(RewriteInPlace(path, content));
  }
  const bool written = WriteAll(fd, content);
  if (::close(fd) != 0 || !written) {
    // A full disk has no room for a second copy, but often for the few
    // bytes the file itself grows by.
    ::unlink(temp.c_str());
    return Outcome(exists && RewriteInPlace(path, content));
  }
  if (!Unchanged(path, seen)) {
    ::unlink(temp.c_str());
    return Replaced::kChangedMeanwhile;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Replaced::kFailed;
  }
  const std::string folder = ExtractFolder(path);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // makes the rename itself durable; not all file systems can
    ::close(dir);
  }
  return Replaced::kDone;
}

// Reads the file at path, edits its text and puts it back, again from the
// start when someone else saved it meanwhile.
bool EditFile(const std::string& path, const std::vector<ProfileChange>& changes) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat seen;
    const bool exists = ::stat(path.c_str(), &seen) == 0;
    if (!exists && !SetsAnyValue(changes)) return true;  // nothing to remove
    std::string content;
    if (exists) {
      // Lines we cannot read we cannot keep.
      auto existing = ReadFileBytes(path);
      if (!existing) return false;
      content = std::move(*existing);
    }
    const std::string edited = EditProfileText(content, changes);
    if (exists && edited == content) return true;  // nothing changes
    const Replaced result = ReplaceFile(path, edited, exists ? &seen : nullptr);
    if (result != Replaced::kChangedMeanwhile) return result == Replaced::kDone;
  }
  return false;
}

// Windows writes through a symbolic link to the file it names; so do we,
// instead of putting a plain file in the link's place.
std::string WriteTarget(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string target = resolved;
  ::free(resolved);
  return target;
}

// What a read found in a file, kept while the file stays as it was: a
// service that asks for a few keys every second then reads a large file
// once, not at every tick.
struct Snapshot {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  ProfileValueMap values;
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file changed in the same second as it was read can change again without
// a new time where times are coarse, so only a file whose last change is
// older than that may be taken from memory.
constexpr time_t kSettledSeconds = 2;

std::optional<Snapshot>& KeptSnapshot() {
  static std::optional<Snapshot> kept;
  return kept;
}

// The snapshot of the file at path, read again when anything about the file
// has changed since, or when it changed too recently to tell; nullptr when
// it is missing or cannot be read. The caller holds ProfileMutex.
const Snapshot* CurrentSnapshot(const std::string& path) {
  std::optional<Snapshot>& kept = KeptSnapshot();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    kept.reset();
    return nullptr;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = now.tv_sec - st.st_mtim.tv_sec > kSettledSeconds &&
                       now.tv_sec - st.st_ctim.tv_sec > kSettledSeconds;
  if (kept && settled && kept->path == path && kept->device == st.st_dev &&
      kept->inode == st.st_ino && kept->size == st.st_size &&
      SameTime(kept->modified, st.st_mtim) && SameTime(kept->changed, st.st_ctim)) {
    return &*kept;
  }
  kept.reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat opened;
  std::string content;
  bool ok = ::fstat(fd, &opened) == 0;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return nullptr;
  Snapshot snapshot;
  snapshot.path = path;
  snapshot.device = opened.st_dev;
  snapshot.inode = opened.st_ino;
  snapshot.size = opened.st_size;
  snapshot.modified = opened.st_mtim;
  snapshot.changed = opened.st_ctim;
  snapshot.values = ProfileValues(content);
  kept = std::move(snapshot);
  return &*kept;
}

}  // namespace

std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  std::lock_guard lock(ProfileMutex());
  const Snapshot* snapshot = CurrentSnapshot(path);
  if (!snapshot) return fallback;
  const auto found = snapshot->values.find(ProfileLookupName(section, key));
  return found == snapshot->values.end() ? fallback : found->second;
}

bool ProfileCanStore(const std::string&, const std::string&) { return true; }

std::optional<std::string> ProfileReadText(const std::string& path) {
  return ReadFileBytes(path);
}

std::optional<ProfileVersion> ProfileVersionOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The content's time: a file put in place by a rename brings the time its
  // writer last wrote it.
  const timespec& last = st.st_mtim;
  ProfileVersion version;
  version.identity =
      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
      std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
      std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
      std::to_string(st.st_ctim.tv_nsec);
  struct tm local {};
  const time_t seconds = last.tv_sec;
  if (::localtime_r(&seconds, &local) != nullptr) {
    version.changed_at = {local.tm_year + 1900,
                          local.tm_mon + 1,
                          local.tm_mday,
                          local.tm_hour,
                          local.tm_min,
                          local.tm_sec,
                          static_cast<int>(last.tv_nsec / 1000000)};
  }
  return version;
}

ProfileAccess ProfileProbe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return ProfileAccess::kReadable;
  }
  return errno == ENOENT ? ProfileAccess::kMissing : ProfileAccess::kUnreadable;
}

bool ProfileWriteString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::lock_guard lock(ProfileMutex());
  return EditFile(WriteTarget(path), {{section, key, value}});
}

bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  std::lock_guard lock(ProfileMutex());
  return EditFile(WriteTarget(path), {{section, key, std::nullopt}});
}

bool ProfileWriteAll(const std::string& path, const std::vector<ProfileChange>& changes) {
  std::lock_guard lock(ProfileMutex());
  return EditFile(WriteTarget(path), changes);
}

namespace {

// path with its owner, group and rights, as a refusal names it.
std::string Described(const std::string& path, const struct stat& st) {
  char rights[8];
  std::snprintf(rights, sizeof rights, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "[" + path + "](属主" + std::to_string(st.st_uid) + ",属组" +
         std::to_string(st.st_gid) + ",权限" + rights + ")";
}

// Whether a user other than root and the service's own may change what the
// file or folder st describes: it belongs to someone else, its group may
// write it and that group is neither root's nor the service's, or everyone
// may write it. A folder above may let others write when its sticky bit
// keeps them from renaming or removing what they do not own.
std::string OthersCanWrite(const std::string& path, const struct stat& st, bool above) {
  const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
  const bool group_ok =
      (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0 || st.st_gid == ::getegid();
  const bool rights_ok =
      ((st.st_mode & S_IWOTH) == 0 && group_ok) || (above && (st.st_mode & S_ISVTX));
  if (owner_ok && rights_ok) return "";
  return Described(path, st);
}

// The first folder of the real path of folder, or above it up to the root,
// that others can change; empty when none.
std::string UnsafeFolderChain(const std::string& folder) {
  char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (!resolved) return "";
  std::string path = resolved;
  ::free(resolved);
  for (bool above = false;; above = true) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    if (auto unsafe = OthersCanWrite(path, st, above); !unsafe.empty()) return unsafe;
    if (path == "/") return "";
    const std::size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

ProfileTrust CheckProfileTrust(const std::string& path) {
  ProfileTrust trust;
  trust.refuse = true;
  // The folder that holds the name: whoever can write it can put another
  // file in its place.
  trust.unsafe = UnsafeFolderChain(ExtractFolder(path));
  if (!trust.unsafe.empty()) return trust;
  // A link in the name's place orders as much as the file does, and every
  // later write goes where it leads. One that another user owns is not the
  // administrator's: a backup into this folder copies a user's links with
  // their owners.
  struct stat name_st;
  if (::lstat(path.c_str(), &name_st) == 0 && S_ISLNK(name_st.st_mode) &&
      name_st.st_uid != 0 && name_st.st_uid != ::geteuid()) {
    trust.unsafe = Described(path, name_st);
    return trust;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return trust;  // no file: nothing it orders
  const std::string target = resolved;
  ::free(resolved);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return trust;
  trust.unsafe = OthersCanWrite(target, st, false);
  // A link leads to a file in another folder, which must be as safe.
  if (trust.unsafe.empty() && target != path)
    trust.unsafe = UnsafeFolderChain(ExtractFolder(target));
  return trust;
}

}  // namespace bv
