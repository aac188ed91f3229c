#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"

namespace bv {
namespace {

constexpr DWORD kBlockingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

// A last-write time as a stamp: local time at the grain of MS-DOS times.
std::optional<DateTime> StampOf(const FILETIME& written) {
  FILETIME local;
  WORD dos_date = 0, dos_time = 0;
  if (!FileTimeToLocalFileTime(&written, &local) ||
      !FileTimeToDosDateTime(&local, &dos_date, &dos_time))
    return std::nullopt;
  return DateTime{1980 + (dos_date >> 9),
                  (dos_date >> 5) & 0x0F,
                  dos_date & 0x1F,
                  dos_time >> 11,
                  (dos_time >> 5) & 0x3F,
                  (dos_time & 0x1F) * 2,
                  0};
}

// Names as the file system matches them: without regard to case, by the
// ordinal upper-case mapping (what CompareStringOrdinal with ignore-case does).
std::wstring MatchKey(std::wstring name) {
  if (!name.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                  static_cast<int>(name.size()), name.data(),
                  static_cast<int>(name.size()), nullptr, nullptr, 0);
  return name;
}

// A FILETIME (100 ns since 1601) as seconds and nanoseconds since 1970.
FileTime TimeOf(const FILETIME& written) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                written.dwLowDateTime) -
      116444736000000000LL;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest * 100)};
}

// What a listing tells of an entry. A reparse point is neither file nor
// folder for the mirror.
FileState StateOf(const WIN32_FIND_DATAW& data) {
  FileState state;
  state.written = TimeOf(data.ftLastWriteTime);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
       data.dwReserved0 == IO_REPARSE_TAG_SYMLINK)) {
    state.kind = FileState::Kind::kOther;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    state.kind = FileState::Kind::kFolder;
  } else {
    state.kind = FileState::Kind::kFile;
    state.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    state.readable = true;
  }
  return state;
}

bool IsFolderLink(const WIN32_FIND_DATAW& data) {
  // For a reparse point dwReserved0 holds its tag.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
          data.dwReserved0 == IO_REPARSE_TAG_SYMLINK);
}

// Calls visit with the raw entries of folder; false, with the system's error
// kept for LastSystemErrorText, when the folder cannot be listed or the
// listing breaks off.
template <typename Visit>
bool ListRaw(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAW data;
  // Basic info leaves out the 8.3 names, which the mirror never uses.
  HANDLE search =
      FindFirstFileExW((Win32Path(folder) + L"*").c_str(), FindExInfoBasic, &data,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." and "..": when it is empty nothing matches.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    visit(data);
  } while (FindNextFileW(search, &data));
  const DWORD error = GetLastError();
  FindClose(search);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
}

}  // namespace

// What one listing of the folder told about each name in it.
struct OpenFolder::Listing {
  struct Entry {
    bool is_folder;
    std::optional<DateTime> stamp;
    FileState state;
  };
  std::unordered_map<std::wstring, Entry> entries;
};

std::optional<DateTime> ReadFileStamp(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME written;
  const bool ok = GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return StampOf(written);
}

bool ListFolder(const std::string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
  std::string name;
  return ListRaw(folder, [&](const WIN32_FIND_DATAW& data) {
    name = Utf8(data.cFileName);
    const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    FolderEntry entry{name.c_str(), is_folder, IsFolderLink(data),
                      is_folder ? std::nullopt : StampOf(data.ftLastWriteTime)};
    entry.state = StateOf(data);
    visit(entry);
  });
}

// Windows looks every name up by its path, so the folder is its path text.
// Look-ups are answered from one listing, which every change made through the
// folder throws away.
// A subfolder that is a junction or a link to a folder does not open; one
// that is missing lists as missing, with the system's reason.
OpenFolder::OpenFolder(const std::string& folder) : path_(folder) {}

OpenFolder::OpenFolder(const OpenFolder& parent, const char* name)
    : path_(parent.path_ + name + '\\') {
  if (parent.error_ != 0) {
    error_ = parent.error_;
    return;
  }
  const DWORD attributes = GetFileAttributesW(Win32Path(path_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error_ = ERROR_DIRECTORY;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error_ = ERROR_CANT_ACCESS_FILE;
  }
}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::ok() const { return error_ == 0; }

std::string OpenFolder::Error() const {
  return SystemErrorText(static_cast<DWORD>(error_));
}

// The first look-up lists the folder once; every look-up after it is answered
// from that listing, so no file is opened to learn its stamp. A folder that
// cannot be listed answers as an empty one.
const OpenFolder::Listing& OpenFolder::Listed() const {
  if (!listing_) {
    listing_ = std::make_unique<Listing>();
    ListRaw(path_, [&](const WIN32_FIND_DATAW& data) {
      const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      listing_->entries.emplace(
          MatchKey(data.cFileName),
          Listing::Entry{is_folder,
                         is_folder ? std::nullopt : StampOf(data.ftLastWriteTime),
                         StateOf(data)});
    });
  }
  return *listing_;
}

std::optional<DateTime> OpenFolder::FileStamp(const char* name) const {
  const auto& entries = Listed().entries;
  const auto found = entries.find(MatchKey(Utf16(name)));
  return found == entries.end() ? std::nullopt : found->second.stamp;
}

bool OpenFolder::HasFolder(const char* name) const {
  const auto& entries = Listed().entries;
  const auto found = entries.find(MatchKey(Utf16(name)));
  return found != entries.end() && found->second.is_folder;
}

bool OpenFolder::List(const std::function<void(const FolderEntry&)>& visit) const {
  if (error_ != 0) {
    SetLastError(static_cast<DWORD>(error_));
    return false;
  }
  return ListFolder(path_, visit);
}

std::optional<FileState> OpenFolder::State(const char* name) const {
  if (error_ != 0) return std::nullopt;
  const auto& entries = Listed().entries;
  const auto found = entries.find(MatchKey(Utf16(name)));
  if (found == entries.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return found->second.state;
}

std::optional<std::string> OpenFolder::LinkText(const char*) const {
  return std::nullopt;
}

std::optional<std::uint64_t> OpenFolder::Device() const { return std::nullopt; }

bool OpenFolder::MakeFolder(const char* name) const {
  if (error_ != 0) {
    SetLastError(static_cast<DWORD>(error_));
    return false;
  }
  listing_.reset();
  return CreateFolder(path_ + name);
}

// The copy's folder takes the rights of the target folder it is made in.
bool OpenFolder::TakeRights(const OpenFolder&) const { return true; }

NewCopy OpenFolder::CopyFileFrom(const OpenFolder& source, const char* name,
                                 const char* temp, std::uint64_t* size) const {
  listing_.reset();
  return CopyToNewFile(source.path_ + name, path_ + temp, size);
}

NewCopy OpenFolder::CopyLinkFrom(const OpenFolder&, const char*, const char*) const {
  throw std::runtime_error(SystemErrorText(ERROR_NOT_SUPPORTED));
}

void OpenFolder::Rename(const char* from, const char* to, const OpenFolder* still_in,
                        const char* still_linked) const {
  listing_.reset();
  RenameOver(path_ + from, path_ + to,
             still_in != nullptr && still_linked != nullptr
                 ? still_in->path_ + still_linked
                 : std::string());
}

void OpenFolder::MoveTo(const char* name, const OpenFolder& to_folder,
                        const char* to_name) const {
  listing_.reset();
  to_folder.listing_.reset();
  RenameOver(path_ + name, to_folder.path_ + to_name);
}

NewLink OpenFolder::Link(const char* name, const OpenFolder& to_folder,
                         const char* link) const {
  to_folder.listing_.reset();
  return LinkFile(path_ + name, to_folder.path_ + link);
}

// The folder is its path text: there is nothing to let go of.
void OpenFolder::Release() const {}

bool OpenFolder::Reacquire(const OpenFolder&) const { return error_ == 0; }

bool OpenFolder::RemoveFile(const char* name) const {
  return bv::RemoveFile(path_ + name);
}

bool OpenFolder::RemoveFolder(const char* name) const {
  listing_.reset();
  return bv::RemoveFolder(path_ + name);
}

namespace {

// The size and last-write time of an open file, the things whose change tells
// that it was written to.
// Not GetFileInformationByHandle: the volume's serial number it also gives
// costs Wine a search of the mount table, several times the copy of a small
// file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> SizeAndTime(HANDLE file) {
  LARGE_INTEGER size;
  FILETIME written;
  if (!GetFileSizeEx(file, &size) || !GetFileTime(file, nullptr, nullptr, &written))
    return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(size.QuadPart),
                   (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime};
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

NewCopy CopyToNewFile(const std::string& source, const std::string& target,
                      std::uint64_t* size) {
  // Held open, sharing everything, so the source can be looked at again after
  // the copy by the same file even if it was renamed or replaced meanwhile.
  const Handle in{CreateFileW(Win32Path(source).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr)};
  if (in.h == INVALID_HANDLE_VALUE)
    throw std::runtime_error(SystemErrorText(GetLastError()));
  const auto before = SizeAndTime(in.h);
  // CopyFileW gives the copy the source's attributes and sets the last-write
  // time after the content, so an interrupted copy has a stamp of its own.
  const std::wstring target_path = Win32Path(target);
  if (!CopyFileW(Win32Path(source).c_str(), target_path.c_str(), TRUE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED &&
         GetFileAttributesW(target_path.c_str()) != INVALID_FILE_ATTRIBUTES)) {
      SetLastError(ERROR_FILE_EXISTS);
      return NewCopy::kTargetExists;
    }
    throw std::runtime_error(SystemErrorText(error));
  }
  const auto after = SizeAndTime(in.h);
  if (!before || !after || *before != *after) {
    RemoveFile(target);
    return NewCopy::kSourceChanged;
  }
  if (size != nullptr) *size = before->first;
  return NewCopy::kDone;
}

namespace {

// ERROR_SUCCESS or the reason the file could not be flushed.
DWORD FlushFile(const std::string& path) {
  // Flushing needs write access, which a read-only copy refuses until its
  // attribute is cleared for the moment.
  const std::wstring wide = Win32Path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  DWORD error = ERROR_SUCCESS;
  {
    const Handle file{CreateFileW(wide.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE || !FlushFileBuffers(file.h))
      error = GetLastError();
  }
  if (read_only) SetFileAttributesW(wide.c_str(), attributes);
  return error;
}

}  // namespace

// A volume can be flushed whole only by an administrator, and even then only
// with every other program's unwritten data, so each file is flushed on its
// own. Flushes waiting side by side are written together: sixteen at a time
// took a fifth of the time of one after another, measured with fsync on ext4.
void FlushFiles(const std::vector<std::string>& paths) {
  constexpr std::size_t kFlushesAtOnce = 16;
  std::atomic<std::size_t> next{0};
  std::atomic<DWORD> first_error{ERROR_SUCCESS};
  const auto flush_some = [&] {
    for (std::size_t i; (i = next++) < paths.size() && first_error == ERROR_SUCCESS;) {
      const DWORD error = FlushFile(paths[i]);
      DWORD none = ERROR_SUCCESS;
      if (error != ERROR_SUCCESS) first_error.compare_exchange_strong(none, error);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(paths.size(), kFlushesAtOnce);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // fewer at a time then; this thread flushes the rest
    }
  }
  flush_some();
  for (auto& helper : helpers) helper.join();
  if (first_error != ERROR_SUCCESS)
    throw std::runtime_error(SystemErrorText(first_error));
}

void FlushFiles(const std::vector<FolderFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.folder->path_ + file.name);
  FlushFiles(paths);
}

std::optional<std::uint64_t> FolderDevice(const std::string&) { return std::nullopt; }

void RenameOver(const std::string& from_path, const std::string& to_path,
                const std::string& still_linked) {
  const std::wstring from = Win32Path(from_path);
  const std::wstring to = Win32Path(to_path);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & kBlockingAttributes) == 0) {
    throw std::runtime_error(SystemErrorText(error));
  }
  const DWORD cleared = attributes & ~kBlockingAttributes;
  SetFileAttributesW(to.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (!still_linked.empty())
      SetFileAttributesW(Win32Path(still_linked).c_str(), attributes);
    return;
  }
  const DWORD again = GetLastError();
  SetFileAttributesW(to.c_str(), attributes);
  throw std::runtime_error(SystemErrorText(again));
}

NewLink LinkFile(const std::string& existing, const std::string& link) {
  if (CreateHardLinkW(Win32Path(link).c_str(), Win32Path(existing).c_str(), nullptr)) {
    return NewLink::kDone;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return NewLink::kExists;
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                 error == ERROR_TOO_MANY_LINKS
             ? NewLink::kUnsupported
             : NewLink::kFailed;
}

namespace {

// Removes with remove; a read-only entry refuses that until its attributes are
// cleared.
template <typename Remove>
bool RemoveEvenIfReadOnly(const std::string& path, Remove remove) {
  const std::wstring wide = Win32Path(path);
  if (remove(wide.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  return remove(wide.c_str()) != 0;
}

}  // namespace

bool RemoveFolder(const std::string& path) {
  // A junction or a link to a folder is removed as the folder entry it is.
  return RemoveEvenIfReadOnly(path, RemoveDirectoryW);
}

bool RemoveFile(const std::string& path) {
  return RemoveEvenIfReadOnly(path, DeleteFileW);
}

// The folders are path texts: holding them costs nothing.
std::size_t PendingFolderBudget() { return 1024; }

std::string LastSystemErrorText() { return SystemErrorText(GetLastError()); }

}  // namespace bv
