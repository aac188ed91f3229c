// The file operations the mirror needs beyond platform/fs.h: a file's stamp,
// a folder listing, and copying and replacing single files. Paths are UTF-8
// texts of any length. Any thread may call any of them at any time;
// they keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/date_time.h"

namespace bv {

// The file's stamp: its last-write time in local time, cut to the grain of
// MS-DOS times (even seconds, years 1980 to 2107; millisecond 0). nullopt when
// the file cannot be opened for reading (missing, a folder, locked without read
// sharing, no rights) or its time cannot be read or converted.
std::optional<DateTime> ReadFileStamp(const std::string& path);

// A last-write time as the file system keeps it: seconds since 1970-01-01
// UTC (negative before) and the nanoseconds within that second (0 to
// 999,999,999), at whatever grain the file system stores. Any time a file
// system can hold fits, unlike a DateTime stamp.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What a name in a folder is, looked at without following it.
struct FileState {
  enum class Kind {
    kFile,
    kFolder,
    // A symbolic link (POSIX), whatever it leads to.
    kLink,
    // A device, pipe, socket, junction or other reparse point: nothing the
    // mirror copies.
    kOther,
  };
  Kind kind = Kind::kOther;
  // A file's size in bytes; 0 for anything else.
  std::uint64_t size = 0;
  FileTime written;
  // A file that the effective user may open for reading (judged from its
  // rights, without opening it). False for anything else.
  bool readable = false;
  // Where entries have owners (POSIX; zero elsewhere): the owner, the group,
  // the permission bits with setuid, setgid and sticky, and the last change
  // of the entry's content or of any of its rights (ctime).
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  FileTime changed;
};

// The permission bits a copy takes from its source's mode (POSIX). All of
// them where the copy has its source's owner. Else the copy is the service's:
// it keeps the owner's and everyone else's bits, execute bits included, the
// group's only where it has its source's group (they would otherwise open it
// to the service's group), and never setuid or setgid, which would act for
// the service's account. A folder of a service whose rights bind it
// (bound_by_rights: not root) stays open to the service, which writes into it
// on the next backup.
constexpr std::uint32_t CopyMode(std::uint32_t source_mode, bool folder, bool owner_kept,
                                 bool group_kept, bool bound_by_rights) {
  std::uint32_t mode = owner_kept   ? source_mode & 07777
                       : group_kept ? source_mode & 01777
                                    : source_mode & 01707;
  if (folder && bound_by_rights) mode |= 0700;
  return mode;
}

// One entry of a folder listing. name is valid only during the callback.
struct FolderEntry {
  const char* name;
  // A folder, also a link to one.
  bool is_folder;
  // A junction or a symbolic link to a folder. Other reparse points (cloud
  // placeholders) are plain folders or files here.
  bool is_folder_link;
  // A file's stamp (see ReadFileStamp) when the listing carries it, as it does
  // on Windows; empty where it does not, and for folders.
  std::optional<DateTime> stamp = std::nullopt;
  // A symbolic link that does not lead to a folder (to a file, a device, or
  // nowhere): the mirror copies it as a link. Never set on Windows, where such
  // links are files.
  bool is_link = false;
  // The entry's state when the listing carries it (Windows); else empty, and
  // OpenFolder::State tells.
  std::optional<FileState> state = std::nullopt;
};

// Calls visit for every entry of folder ("." and ".." included, when the
// system reports them) in the order the file system gives. folder ends with a
// separator and is read only before the first call of visit, so the caller may
// reuse its text. The listing is read whole before the first call, and nothing
// stays open while visit runs, so a walk that lists folder after folder holds
// no more open than it walks at once. False, with nothing visited, when the
// folder could not be opened or read (missing, no rights, too many open
// files): LastSystemErrorText, called next on the same thread, says why. An
// empty folder lists fine.
bool ListFolder(const std::string& folder,
                const std::function<void(const FolderEntry&)>& visit);

// What CopyToNewFile and the copies of an OpenFolder did.
enum class NewCopy {
  kDone,
  // The target existed; nothing was written.
  kTargetExists,
  // The source's size or last-write time changed while it was being copied;
  // what was written is removed again.
  kSourceChanged,
};

// What LinkFile and OpenFolder::Link did.
enum class NewLink {
  kDone,
  // The file system holds no (more) hard links there: FAT, exFAT, some
  // network shares.
  kUnsupported,
  // link exists already.
  kExists,
  // Any other failure; LastSystemErrorText() says why.
  kFailed,
};

struct FolderFile;
class OpenFolder;

// A new copy held open from its writing until it is placed, where the system
// flushes and renames a file through its handle (Windows): it is then never
// opened again by its name, which costs a look-up and a check that no link
// stands there each time. Holds nothing where copies are flushed through
// their file system (POSIX); there it tells of a copy that was flushed as it
// was written, where the file system takes no flush of its own (FUSE), so
// that FlushFiles does not open it again for nothing.
class OpenCopy {
 public:
  OpenCopy() = default;
  ~OpenCopy() { Close(); }
  OpenCopy(OpenCopy&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        flushed_(std::exchange(other.flushed_, false)) {}
  OpenCopy& operator=(OpenCopy&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
      flushed_ = std::exchange(other.flushed_, false);
    }
    return *this;
  }
  // Whether a copy is held open.
  bool held() const { return handle_ != nullptr; }
  // Lets go of the copy; its name stays.
  void Close();

 private:
  friend class OpenFolder;
  friend void FlushFiles(const std::vector<FolderFile>& files);
  void* handle_ = nullptr;
  bool flushed_ = false;
};

// A folder held open, so that every name below it is looked up, made, renamed
// or removed one name at a time relative to the held folder, never by a path
// text. Only a pair's root (a folder as the administrator configured it) is
// opened by its path, resolved as the system resolves any path. Below it, no
// symbolic link, junction or other reparse point is ever followed: a
// subfolder that is one (also one swapped in between a listing and the open)
// does not open, and a file or link operation acts on the name itself, never
// on what it leads to. Where the system has no handle relative to which a name
// can be opened (the Windows build, for now), the folder keeps its path text
// and each operation first checks that the name it acts on is no reparse
// point.
//
// A folder that cannot be opened answers as a missing one: no states, no
// entries, no subfolders; ok() is false and Error() says why. A walk holds
// one OpenFolder per level it stands in and lets go of those more than a few
// levels up (Release), taking each back through its child's parent entry on
// the way up again (Reacquire), so what it holds open does not grow with
// depth. A folder that cannot be opened for want of descriptors fails with
// the system's "Too many open files"; the soft limit is raised to the hard
// one the first time a folder is opened.
// Belongs to one thread at a time, except that copies may be written into it
// (CopyFileFrom) and read from it on other threads while its owner looks
// names up; Release and Reacquire only while no other thread uses it. The
// folder is held until destruction.
class OpenFolder {
 public:
  // A pair's root; folder ends with a separator.
  explicit OpenFolder(const std::string& folder);
  // The subfolder name of parent, never through a link.
  OpenFolder(const OpenFolder& parent, const char* name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Whether the folder is open; else Error() says why.
  bool ok() const;
  // The system's text for why the folder could not be opened.
  std::string Error() const;
  // The folder's path text, ending with a separator: for lines and for the
  // path-based calls only, never to reach anything below a root.
  const std::string& Path() const { return path_; }

  // ReadFileStamp of the entry, judged without following a link: a link has
  // no stamp.
  std::optional<DateTime> FileStamp(const char* name) const;
  // Whether the entry is a folder (not a link to one).
  bool HasFolder(const char* name) const;
  // ListFolder of this folder, with its result. At most once per OpenFolder.
  bool List(const std::function<void(const FolderEntry&)>& visit) const;
  // What name is, without following it; nullopt when it is missing (or
  // cannot be looked at: LastSystemErrorText says why).
  std::optional<FileState> State(const char* name) const;
  // The text of the symbolic link name; nullopt when name is no link.
  std::optional<std::string> LinkText(const char* name) const;
  // An identity of the file system the folder lies on; nullopt where the
  // system gives none (Windows) or the folder is not open.
  std::optional<std::uint64_t> Device() const;
  // Whether copies in this folder take their sources' owners: the service
  // may give files away (root) and the file system keeps owners (not FAT or
  // exFAT). Judged when a root is opened; its subfolders take its answer.
  bool KeepsOwners() const { return keeps_owners_; }
  // Whether rights bind what the service may read and write (not root).
  bool BoundByRights() const;
  // Where a listing shows no owner and no access list (Windows), a copy's
  // change time is what tells that someone changed its rights: a copy in this
  // folder or below changed after since has its rights read and compared
  // (CompareRights). Set on a root before it is walked; the subfolders opened
  // from it take it. Without it, only the states compare.
  void CheckCopiesChangedAfter(FileTime since) const { changed_after_ = since; }
  const std::optional<FileTime>& CopiesChangedAfter() const { return changed_after_; }
  // How the owner, group and access list of the entry name of this folder
  // (the folder itself when name is null) differ from those of source_name in
  // source (source itself when null), read from both. nullopt, with
  // LastSystemErrorText saying why, when either cannot be read. Where the
  // states show rights whole (POSIX) there is nothing more to read: kNone.
  enum class RightsDifference { kNone, kOwner, kOther };
  std::optional<RightsDifference> CompareRights(const char* name,
                                                const OpenFolder& source,
                                                const char* source_name) const;

  // Creates the subfolder name, private to the service's user (0700 on
  // POSIX). False, LastSystemErrorText saying why, when it was not made
  // (also when name exists).
  bool MakeFolder(const char* name) const;
  // Gives this folder the rights of source exactly: owner, group, access
  // lists and extended attributes on Linux (any the source lacks removed,
  // inherited ones too), then the mode (CopyMode: what is kept when the owner
  // cannot be). A folder others may see already is first made private, so
  // that no step opens it wider than both its old and its new rights. False,
  // LastSystemErrorText saying why, when the folder could not be changed at
  // all; it is then left private where it could be made so.
  bool TakeRights(const OpenFolder& source) const;
  // The same for the file name of this folder, an existing copy, from the
  // file source_name of source. Only regular files are opened (never a link,
  // a device or a pipe). False, LastSystemErrorText saying why, when either
  // is something else or the copy could not be changed.
  bool TakeRights(const char* name, const OpenFolder& source,
                  const char* source_name) const;
  // Makes this folder the service's own and shut to others' writes, for
  // folders that only the service fills (the kept versions): private first,
  // then owned by the service's account, without access lists, and at last
  // readable and searchable as the folder like is, never writable by its
  // group or others. False, LastSystemErrorText saying why, when it could
  // not be made so.
  bool MakeServiceOwned(const OpenFolder& like) const;
  // Copies the regular file name of source to temp in this folder, a name
  // that must not exist yet: content (holes stay holes), last-write time and
  // rights. Only a regular file is opened (never a link, a device, a pipe or a
  // socket: std::runtime_error "not a regular file", or the system's text for
  // a link swapped in). temp is created private to the service's user and
  // takes the source's owner, group, mode, access lists and extended
  // attributes before this returns, the mode last (see TakeRights): no
  // moment opens it wider than its source. Where the owner cannot be set
  // (FAT, exFAT, a service that is not root), the copy is the service's and
  // takes CopyMode's bits, without a failure. The stamp is set last, so a copy cut off
  // halfway never carries it. The source is looked at again through the handle it was
  // read by; when its size or last-write time moved meanwhile, temp is removed and the
  // result is kSourceChanged. kTargetExists when temp exists (nothing written). size,
  // when given, receives the bytes copied. Throws std::runtime_error with the system's
  // text for any other failure, leaving nothing under temp. Nothing is flushed (see
  // FlushFiles). keep, when given, holds the new copy open where the system would
  // otherwise open it again by name to flush and rename it (see OpenCopy).
  NewCopy CopyFileFrom(const OpenFolder& source, const char* name, const char* temp,
                       std::uint64_t* size = nullptr, OpenCopy* keep = nullptr) const;
  // Makes temp a symbolic link with the same text as the link name of
  // source, owned as that link is, with its last-write time; the link is
  // never followed, and its owner and time are set through a handle of the
  // new link itself, never by its name (which another user may have swapped
  // meanwhile where she can write in this folder). kTargetExists when temp exists. Throws
  // std::runtime_error with the system's text otherwise.
  NewCopy CopyLinkFrom(const OpenFolder& source, const char* name,
                       const char* temp) const;
  // Renames from over to, both in this folder, in one step: a reader sees
  // either the old or the new entry; to is replaced as the entry it is, never
  // written through. When the system refuses because `to` is read-only or
  // hidden, those attributes are cleared and the rename is tried again;
  // still_in/still_linked name another link of `to` (a hard link made to keep
  // it) where any attribute cleared on the way is set again. copy, when it
  // holds from open, is renamed through. Throws std::runtime_error with the
  // system's text.
  void Rename(const char* from, const char* to, const OpenFolder* still_in = nullptr,
              const char* still_linked = nullptr, const OpenCopy* copy = nullptr) const;
  // Moves name of this folder to to_name in to_folder (same file system).
  // Throws std::runtime_error with the system's text.
  void MoveTo(const char* name, const OpenFolder& to_folder, const char* to_name) const;
  // Gives the file name of this folder a second name, link, in to_folder;
  // link does not exist. A symbolic link is linked as itself.
  NewLink Link(const char* name, const OpenFolder& to_folder, const char* link) const;
  // Removes the entry name when it is not a folder (a file, a read-only one
  // too, or a link, never what it leads to). False when nothing was removed.
  bool RemoveFile(const char* name) const;
  // Removes the empty subfolder name. False when nothing was removed.
  bool RemoveFolder(const char* name) const;

  // Lets go of the held folder for a while, so that a deep walk holds only
  // the last levels it stands in. Until Reacquire, the folder answers as one
  // that is not open.
  void Release() const;
  // Holds the folder again through child, a folder opened from this one and
  // still open: by the child's parent entry, which is never a link, checked to
  // be this very folder still. False, with Error() saying why, when the child
  // was moved elsewhere meanwhile (nothing is reached by name then).
  bool Reacquire(const OpenFolder& child) const;

 private:
  friend void FlushFiles(const std::vector<FolderFile>& files);

  // The folder's entries, where look-ups are answered from a listing.
  struct Listing;
  const Listing& Listed() const;
  mutable std::unique_ptr<Listing> listing_;
  // Guards listing_ (Windows), which a walk's look-ups and the copies its
  // workers write into the same folder both reach.
  mutable std::mutex listing_mutex_;

  // The folder's path text, ending with a separator.
  std::string path_;
  // Where names are looked up relative to the folder: its descriptor; -1 when
  // it is not open.
  mutable int fd_ = -1;
  // Which folder it is (POSIX), so that it can be told again after Release.
  mutable std::uint64_t device_ = 0;
  mutable std::uint64_t inode_ = 0;
  // Windows: the folder's handle (null when it is not open), and the path
  // the system resolved it to, where every entry opened below it must lie.
  void* handle_ = nullptr;
  std::wstring final_path_;
  // Why the folder cannot be opened (error_) or listed (list_error_); 0: it can.
  mutable int error_ = 0;
  int list_error_ = 0;
  // Where files have owners: the effective user as the folder was opened,
  // whose rights the stamps are judged by.
  unsigned user_ = 0;
  bool keeps_owners_ = false;
  // Copies written here are flushed as they are written (POSIX, FUSE): the
  // kernel keeps a flush of the whole file system from such a file system,
  // and a copy's own descriptor spares opening it again. Judged as a root is
  // opened; FlushFiles still flushes whatever was not.
  bool flushes_each_copy_ = false;
  mutable std::optional<FileTime> changed_after_;
};

// A file of a held folder, for FlushFiles.
struct FolderFile {
  const OpenFolder* folder;
  std::string name;
  // The file held open, where it is (see OpenCopy).
  const OpenCopy* copy = nullptr;
};

// Copies source to target, a name that must not exist yet: the content, the
// last-write time and the attributes (permission bits on Linux, where the
// setuid, setgid and sticky bits are kept only when the copy has its source's
// owner). The stamp is set only once the content is complete, so a copy cut
// off halfway never carries the source's stamp. The source is looked at again
// through the handle it was read by once the copy is complete; when its size
// or last-write time moved meanwhile, the copy is removed and the result is
// kSourceChanged. When target exists, nothing is written and the result is
// kTargetExists. size, when given, receives the number of bytes copied.
// Throws std::runtime_error with the system's text for any other failure;
// whatever part of target it leaves has a stamp of its own. The content is
// not flushed to the disk (see FlushFiles).
NewCopy CopyToNewFile(const std::string& source, const std::string& target,
                      std::uint64_t* size = nullptr);

// Makes the content and attributes of the files durable: once it returns, a
// power cut loses none of it. Cheaper per file the more files it is given at
// once: on Linux one flush of each file system they lie on, or a flush of the
// file alone where there is only one; on Windows a flush of each file, many
// side by side. Throws std::runtime_error with the
// system's text when a file cannot be flushed. Files are named by their held
// folders, in the order they were written; a write-back failure of a file system since
// the first of them on it was opened makes it throw, whoever was told of the
// failure first: files written into folders held since before the writes
// are never taken for flushed when the disk lost them.
void FlushFiles(const std::vector<FolderFile>& files);

// An identity of the file system that holds folder, for telling whether two
// folders lie on the same disk. nullopt where the system gives none (Windows)
// or folder cannot be looked at.
std::optional<std::uint64_t> FolderDevice(const std::string& folder);

// Renames from over to, which may exist, in one step: a reader sees either the
// old or the new file. Both lie in the same folder. When the system refuses
// because `to` is read-only or hidden, those attributes are cleared and the
// rename is tried again. Throws std::runtime_error with the system's text.
// still_linked names another link of `to` (a hard link made to keep it): any
// attribute cleared on the way is set again there, since links share them.
void RenameOver(const std::string& from, const std::string& to,
                const std::string& still_linked = {});

// Gives the file existing a second name, link, in the same file system;
// link's folder exists and link does not.
NewLink LinkFile(const std::string& existing, const std::string& link);

// Removes an empty folder, or a link to a folder (not what it leads to).
// False when nothing was removed.
bool RemoveFolder(const std::string& path);

// Removes a file, a read-only one too. False when nothing was removed.
bool RemoveFile(const std::string& path);

// How many folders a job may hold open for the copies it has not placed yet,
// beside what its walk holds: a share of the process's descriptor limit, so
// that jobs side by side and a deep walk never run out.
std::size_t PendingFolderBudget();

// Whether the file systems of this system match names without regard to
// case (Windows), so that two names of a source folder may be one name in
// its copy.
bool NamesIgnoreCase();
// The form under which such a file system matches name: two names of one
// folder with the same key are one entry there. name itself where case
// counts.
std::string NameKey(std::string_view name);

// The system's text for the last failed call of the calling thread.
std::string LastSystemErrorText();

}  // namespace bv
