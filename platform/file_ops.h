// The file operations the mirror needs beyond platform/fs.h: a file's stamp,
// a folder listing, and copying and replacing single files. Paths are UTF-8
// texts of any length. Any thread may call any of them at any time;
// they keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"

namespace bv {

// The file's stamp: its last-write time in local time, cut to the grain of
// MS-DOS times (even seconds, years 1980 to 2107; millisecond 0). nullopt when
// the file cannot be opened for reading (missing, a folder, locked without read
// sharing, no rights) or its time cannot be read or converted.
std::optional<DateTime> ReadFileStamp(const std::string& path);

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

// A folder held open while the entries in it are looked at, so that each
// look-up walks one name instead of the whole path again. Where the system
// has no such handle (Windows) it keeps the path text, and answers the
// look-ups from one listing of the folder, made at the first look-up, with
// names matched as that file system matches them (without regard to case).
// Where a thread already holds many folders open (a deep walk on Linux) it
// keeps the path text as well, so that what a thread holds open does not grow
// with depth. Every look-up answers what the path-based call of the same name
// would answer for folder + name. A folder that cannot be opened answers as a
// missing one: no stamps, no entries, no subfolders. Belongs to one thread;
// the folder is held until destruction.
class OpenFolder {
 public:
  // folder ends with a separator.
  explicit OpenFolder(const std::string& folder);
  // The subfolder name of parent.
  OpenFolder(const OpenFolder& parent, const char* name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // ReadFileStamp of the entry.
  std::optional<DateTime> FileStamp(const char* name) const;
  // DirectoryExists of the entry.
  bool HasFolder(const char* name) const;
  // ListFolder of this folder, with its result. At most once per OpenFolder.
  bool List(const std::function<void(const FolderEntry&)>& visit) const;

 private:
  // The folder's entries, where look-ups are answered from a listing.
  struct Listing;
  const Listing& Listed() const;
  mutable std::unique_ptr<Listing> listing_;

  // The folder's path text, ending with a separator.
  std::string path_;
  // Where names are looked up relative to the folder: its descriptor; -1 when
  // they are looked up by path.
  int fd_ = -1;
  // Why the folder cannot be listed (0: it can, or is listed by path).
  int list_error_ = 0;
  // Where files have owners: the effective user as the folder was opened,
  // whose rights the stamps are judged by.
  unsigned user_ = 0;
};

// What CopyToNewFile did.
enum class NewCopy {
  kDone,
  // The target existed; nothing was written.
  kTargetExists,
  // The source's size or last-write time changed while it was being copied;
  // what was written is removed again.
  kSourceChanged,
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
// system's text when a file cannot be flushed.
void FlushFiles(const std::vector<std::string>& paths);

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

// What LinkFile did.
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

// Gives the file existing a second name, link, in the same file system;
// link's folder exists and link does not.
NewLink LinkFile(const std::string& existing, const std::string& link);

// Removes an empty folder, or a link to a folder (not what it leads to).
// False when nothing was removed.
bool RemoveFolder(const std::string& path);

// Removes a file, a read-only one too. False when nothing was removed.
bool RemoveFile(const std::string& path);

// The system's text for the last failed call of the calling thread.
std::string LastSystemErrorText();

}  // namespace bv
