// Files and folders on Windows reached through handles: opened one name at a
// time relative to a folder already held, and never through a link. Any user
// can make a junction without privileges, and a service that writes where
// users write must not be led elsewhere by one.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv {

// A handle closed on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Close() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The error OpenBeneath gives for an entry that is a link: "the file cannot
// be accessed by the system" (Wine has no text for ERROR_STOPPED_ON_SYMLINK).
constexpr DWORD kLinkError = ERROR_CANT_ACCESS_FILE;

// True for attributes and a reparse tag, as a listing or an open handle gives
// them, that stand for a link: a junction, a symbolic link or any other
// reparse point that names another place. A reparse point that only stores
// the file differently (deduplication, cloud placeholders) is not one. Wine
// shows a Unix link to a folder as a reparse point without a tag.
bool IsLinkEntry(DWORD attributes, DWORD reparse_tag);

// The full path that the system resolved handle's file to, in "\\?\" form;
// empty when it cannot say.
std::wstring FinalPath(HANDLE handle);

// What OpenEntry found the entry to be.
enum class EntryKind {
  kPlain,
  // A reparse point that names another place, opened as itself.
  kLink,
  // A link that the system followed all the same (Wine follows Unix links
  // whatever it is told), recognised by where the handle leads: the handle
  // stands for whatever the link leads to, and must be used for nothing.
  kFollowedLink,
};

// Opens the entry name of the folder held by folder, whose FinalPath is
// folder_path, by NtCreateFile relative to that handle: no other name is
// looked up again. options add to FILE_OPEN_REPARSE_POINT and
// FILE_OPEN_FOR_BACKUP_INTENT, typically FILE_DIRECTORY_FILE or
// FILE_NON_DIRECTORY_FILE. kind tells what the entry is. ERROR_SUCCESS or the
// system's error.
DWORD OpenEntry(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                ACCESS_MASK access, ULONG options, Handle& opened, EntryKind& kind);

// Opens (disposition FILE_OPEN) or makes (FILE_CREATE) the entry name of the
// folder held by folder as OpenEntry does, but an entry that is a link is not
// entered: the result is kLinkError, with nothing opened. Since a followed
// link is known only once it is open, no disposition that writes on opening
// (FILE_OVERWRITE_IF, FILE_OPEN_IF, FILE_SUPERSEDE) is taken:
// ERROR_INVALID_PARAMETER. security, when given, is what a new entry is made
// with. final_path, when given, receives the entry's FinalPath.
// ERROR_SUCCESS or the system's error.
DWORD OpenBeneath(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                  ACCESS_MASK access, ULONG disposition, ULONG options,
                  SECURITY_ATTRIBUTES* security, Handle& opened,
                  std::wstring* final_path = nullptr);

// The named data streams of the file open by file, each as ":name:$DATA",
// the form OpenStream takes; the unnamed stream, the file's content, is not
// among them. A file system that keeps no named streams (FAT; Wine, which
// cannot list them) gives none. ERROR_SUCCESS or the system's error.
DWORD NamedStreams(HANDLE file, std::vector<std::wstring>& names);

// Opens (FILE_OPEN) or makes (FILE_CREATE) the data stream stream of the
// file open by file, named relative to that handle, so the file is not
// looked up again by its name. ERROR_SUCCESS or the system's error.
DWORD OpenStream(HANDLE file, std::wstring_view stream, ACCESS_MASK access,
                 ULONG disposition, Handle& opened);

// Opens the folder at path itself, trusting every name on the way (the
// folders that jdbak.ini names are the administrator's choice), for
// OpenBeneath to go on from. access adds to listing and traversing it.
// ERROR_SUCCESS or the system's error.
DWORD OpenFolderByPath(const std::wstring& path, ACCESS_MASK access, Handle& opened);

}  // namespace bv
