#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "platform/win32_security.h"
#include "platform/win32_text.h"

// ntdll's own upper-case table, the one NTFS names are matched by; MinGW's
// headers leave it out.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR);

namespace bv {
namespace {

constexpr DWORD kBlockingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

// The attributes a copy takes from its source; the others (compressed,
// encrypted, sparse, reparse point) describe how a file system stores it.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a held folder is opened with: enough to list it, open names in it and
// read its rights.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL | FILE_READ_ATTRIBUTES;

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

// Names as the file system matches them: without regard to case, each UTF-16
// unit upper-cased on its own by the system's table, as NTFS and
// CompareStringOrdinal do. A letter outside the basic plane is a surrogate
// pair, which that table leaves alone, so U+10428 and U+10400 stay
// two names (the locale-aware mappings would fold them into one).
std::wstring MatchKey(std::wstring name) {
  for (wchar_t& unit : name) unit = RtlUpcaseUnicodeChar(unit);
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

// One entry of a listing, from a search by path or from a held folder.
struct RawEntry {
  std::wstring_view name;
  DWORD attributes;
  // The reparse tag, where attributes say it is a reparse point.
  DWORD tag;
  FILETIME written;
  std::uint64_t size;
  // When the entry's content, attributes or rights last changed, where the
  // listing tells (a held folder's); zero where it does not.
  FILETIME changed{};
};

bool IsFolder(const RawEntry& entry) {
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLink(const RawEntry& entry) { return IsLinkEntry(entry.attributes, entry.tag); }

// What a listing tells of an entry. A link, to a folder or to a file, is
// neither file nor folder for the mirror.
FileState StateOf(const RawEntry& entry) {
  FileState state;
  state.written = TimeOf(entry.written);
  if (entry.changed.dwLowDateTime != 0 || entry.changed.dwHighDateTime != 0)
    state.changed = TimeOf(entry.changed);
  if (IsLink(entry)) {
    state.kind = FileState::Kind::kOther;
  } else if (IsFolder(entry)) {
    state.kind = FileState::Kind::kFolder;
  } else {
    state.kind = FileState::Kind::kFile;
    state.size = entry.size;
    state.readable = true;
  }
  return state;
}

// entry as the mirror sees it; name receives the UTF-8 name.
FolderEntry ToFolderEntry(const RawEntry& entry, std::string& name) {
  name = Utf8(entry.name);
  const bool is_folder = IsFolder(entry);
  const bool link = IsLink(entry);
  FolderEntry result{name.c_str(), is_folder, is_folder && link,
                     is_folder || link ? std::nullopt : StampOf(entry.written)};
  result.state = StateOf(entry);
  return result;
}

// Calls visit with the entries of folder; false, with the system's error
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
    // For a reparse point dwReserved0 holds its tag.
    visit(RawEntry{
        data.cFileName, data.dwFileAttributes, data.dwReserved0, data.ftLastWriteTime,
        (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, FILETIME{}});
  } while (FindNextFileW(search, &data));
  const DWORD error = GetLastError();
  FindClose(search);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
}

// The same for the folder held by handle: what is listed is the folder held,
// whatever its path leads to by now.
template <typename Visit>
bool ListHeld(HANDLE handle, Visit visit) {
  alignas(8) static thread_local unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle, what, buffer, sizeof buffer)) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    what = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      FILETIME written;
      written.dwLowDateTime = info->LastWriteTime.LowPart;
      written.dwHighDateTime = static_cast<DWORD>(info->LastWriteTime.HighPart);
      FILETIME changed;
      changed.dwLowDateTime = info->ChangeTime.LowPart;
      changed.dwHighDateTime = static_cast<DWORD>(info->ChangeTime.HighPart);
      // For a reparse point the EA size holds its tag.
      visit(RawEntry{
          std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)),
          info->FileAttributes, info->EaSize, written,
          static_cast<std::uint64_t>(info->EndOfFile.QuadPart), changed});
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

HANDLE HeldHandle(void* handle) { return static_cast<HANDLE>(handle); }

// The text for an error of the calls below.
[[noreturn]] void ThrowError(DWORD error) {
  throw std::runtime_error(SystemErrorText(error));
}

// Marks the file open by handle (with DELETE access) to be removed once
// closed.
bool RemoveWhenClosed(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

// Attributes of an open file; INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
             ? basic.FileAttributes
             : INVALID_FILE_ATTRIBUTES;
}

// Sets the attributes of an open file, leaving its times alone.
bool SetAttributesOf(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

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

// Whether copies on the volume of the folder open by handle take their
// sources' owners: the service may set any owner (the restore privilege) and
// the volume keeps them (NTFS, not FAT or exFAT).
bool KeepsOwnersOf(HANDLE folder) {
  DWORD flags = 0;
  return EnableBackupPrivileges() &&
         GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags,
                                       nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// A folder held for one call of the path-based functions below.
struct PathFolder {
  Handle handle;
  std::wstring final_path;
  DWORD error;
  explicit PathFolder(const std::string& folder)
      : error(OpenFolderByPath(Win32Path(folder), kFolderAccess, handle)) {
    if (error == ERROR_SUCCESS) final_path = FinalPath(handle.get());
  }
};

// Copies what is left to read of in to out: ERROR_SUCCESS or the system's
// error.
DWORD CopyContent(HANDLE in, HANDLE out) {
  // A plain array: a thread_local with a destructor makes MinGW's runtime
  // register it for the thread's exit, and a process could then hang in its
  // own exit while job threads end.
  alignas(8) static thread_local char buffer[1 << 20];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr))
      return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    DWORD put = 0;
    if (!WriteFile(out, buffer, got, &put, nullptr)) return GetLastError();
    if (put != got) return ERROR_WRITE_FAULT;
  }
}

// Copies every named data stream (a download's Zone.Identifier, what other
// programs keep beside a file) of the file open by in to the new file open
// by out, each opened relative to the file's handle. ERROR_SUCCESS, or the
// system's error with failed naming the stream when it was one stream's. A
// target that holds no named streams (FAT, exFAT) gets the content alone, as
// it gets no owner: failing there would leave every downloaded file without
// a backup on each run, for data the disk could never keep.
DWORD CopyNamedStreams(HANDLE in, HANDLE out, std::wstring& failed) {
  std::vector<std::wstring> streams;
  if (const DWORD error = NamedStreams(in, streams)) return error;
  if (streams.empty()) return ERROR_SUCCESS;
  DWORD flags = 0;
  if (GetVolumeInformationByHandleW(out, nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                    0) &&
      (flags & FILE_NAMED_STREAMS) == 0) {
    return ERROR_SUCCESS;
  }
  for (const auto& stream : streams) {
    failed = stream;
    Handle from;
    if (const DWORD error = OpenStream(in, stream, GENERIC_READ, FILE_OPEN, from))
      return error;
    Handle to;
    if (const DWORD error = OpenStream(out, stream, GENERIC_WRITE, FILE_CREATE, to))
      return error;
    if (const DWORD error = CopyContent(from.get(), to.get())) return error;
  }
  failed.clear();
  return ERROR_SUCCESS;
}

// Copies the file name of the held folder source (final path source_path) to
// the new name temp of the held folder target, both by handle: see
// OpenFolder::CopyFileFrom.
NewCopy CopyHeld(HANDLE source, std::wstring_view source_path, std::wstring_view name,
                 HANDLE target, std::wstring_view target_path, std::wstring_view temp,
                 std::uint64_t* size, FILETIME* written = nullptr,
                 Handle* keep = nullptr) {
  EnableBackupPrivileges();
  // Held open, sharing everything, so the source can be looked at again after
  // the copy by the same file even if it was renamed or replaced meanwhile.
  Handle in;
  if (const DWORD error =
          OpenBeneath(source, source_path, name, GENERIC_READ | READ_CONTROL, FILE_OPEN,
                      FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, nullptr, in)) {
    ThrowError(error);
  }
  const auto before = SizeAndTime(in.get());
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &basic, sizeof basic))
    ThrowError(GetLastError());
  const auto rights = FileSecurity::Read(in.get());
  // Made private, so nobody else can open it before it has its source's
  // rights, and then only as the source allows.
  Handle out;
  if (const DWORD error = OpenBeneath(
          target, target_path, temp, GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER,
          FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY,
          PrivateFileSecurity(), out)) {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      SetLastError(ERROR_FILE_EXISTS);
      return NewCopy::kTargetExists;
    }
    ThrowError(error);
  }
  const auto fail = [&](DWORD error) {
    RemoveWhenClosed(out.get());
    ThrowError(error);
  };
  if (const DWORD error = CopyContent(in.get(), out.get())) fail(error);
  // Before the second look at the source, so that a stream written meanwhile
  // shows as a changed source too.
  std::wstring stream;
  if (const DWORD error = CopyNamedStreams(in.get(), out.get(), stream)) {
    RemoveWhenClosed(out.get());
    std::string reason = SystemErrorText(error);
    if (!stream.empty()) reason += " (" + Utf8(stream) + ")";
    throw std::runtime_error(reason);
  }
  const auto after = SizeAndTime(in.get());
  if (!before || !after || *before != *after) {
    RemoveWhenClosed(out.get());
    return NewCopy::kSourceChanged;
  }
  // Where the source's rights cannot be read or set, the copy stays private.
  if (rights) rights->ApplyTo(out.get());
  // Last, so a copy cut off before has a stamp of its own.
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes &= kCopiedAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic))
    fail(GetLastError());
  if (size != nullptr) *size = before->first;
  if (written != nullptr) {
    written->dwLowDateTime = basic.LastWriteTime.LowPart;
    written->dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
  }
  // Its write access was granted at the open, so the read-only attribute set
  // above does not stand in the way of its flush.
  if (keep != nullptr) *keep = std::move(out);
  return NewCopy::kDone;
}

// What a hard link that could not be made was refused for.
NewLink LinkFailure(DWORD error) {
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return NewLink::kExists;
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                 error == ERROR_TOO_MANY_LINKS
             ? NewLink::kUnsupported
             : NewLink::kFailed;
}

constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kFileLinkInformation = static_cast<FILE_INFORMATION_CLASS>(11);

// Gives the file open by handle the name name in folder, by renaming it or
// by linking it there (what): ERROR_SUCCESS or the system's error. Through
// ntdll: Wine's Win32 form resolves the name against the current folder.
DWORD SetNameInfo(HANDLE handle, HANDLE folder, std::wstring_view name, bool replace,
                  FILE_INFORMATION_CLASS what) {
  // FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION have the layout of
  // FILE_RENAME_INFO.
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK status_block;
  const NTSTATUS status =
      NtSetInformationFile(handle, &status_block, info, static_cast<ULONG>(bytes), what);
  return status < 0 ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
}

// Renames from, a file of the held folder folder, to to_name in to_folder.
// ERROR_SUCCESS or the system's error.
DWORD RenameHeld(HANDLE folder, std::wstring_view folder_path, std::wstring_view from,
                 HANDLE to_folder, std::wstring_view to_name) {
  Handle file;
  if (const DWORD error =
          OpenBeneath(folder, folder_path, from, DELETE, FILE_OPEN, 0, nullptr, file)) {
    return error;
  }
  return SetNameInfo(file.get(), to_folder, to_name, true, kFileRenameInformation);
}

// Opens the file name of a held folder to change its attributes; never a
// link; the system's error when it does not open. Wine refuses
// FILE_WRITE_ATTRIBUTES on a file without Unix write rights, yet changes
// attributes through any handle.
Handle OpenForAttributes(HANDLE folder, std::wstring_view folder_path,
                         std::wstring_view name) {
  Handle file;
  DWORD error = OpenBeneath(folder, folder_path, name, FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (error == ERROR_ACCESS_DENIED) {
    error = OpenBeneath(folder, folder_path, name, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                        nullptr, file);
  }
  SetLastError(error);
  return file;
}

// The attributes of the file name of a held folder, which is no link;
// INVALID_FILE_ATTRIBUTES when it cannot be looked at. Nothing stays open.
DWORD AttributesAt(HANDLE folder, std::wstring_view folder_path, std::wstring_view name) {
  const Handle file = OpenForAttributes(folder, folder_path, name);
  return file.valid() ? AttributesOf(file.get()) : INVALID_FILE_ATTRIBUTES;
}

bool SetAttributesAt(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                     DWORD attributes) {
  const Handle file = OpenForAttributes(folder, folder_path, name);
  return file.valid() && SetAttributesOf(file.get(), attributes);
}

// Removes the entry name of a held folder: a file (a read-only one too) or
// a link, never what it leads to; a folder only when want_folder, and only
// when empty. A link the system follows whatever it is told (Wine's Unix
// links) is left alone: removal through its handle could remove what it
// leads to.
bool RemoveHeld(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                bool want_folder) {
  Handle entry;
  EntryKind kind = EntryKind::kPlain;
  DWORD error = OpenEntry(folder, folder_path, name, DELETE | FILE_WRITE_ATTRIBUTES, 0,
                          entry, kind);
  // As for OpenForAttributes.
  if (error == ERROR_ACCESS_DENIED)
    error = OpenEntry(folder, folder_path, name, DELETE, 0, entry, kind);
  if (error == ERROR_SUCCESS && kind == EntryKind::kFollowedLink) error = kLinkError;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  if (kind == EntryKind::kPlain) {
    const DWORD attributes = AttributesOf(entry.get());
    const bool is_folder = attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder != want_folder) {
      SetLastError(is_folder ? ERROR_ACCESS_DENIED : ERROR_DIRECTORY);
      return false;
    }
    // A read-only entry refuses removal until the attribute is cleared.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetAttributesOf(entry.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
  } else if (want_folder) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (!RemoveWhenClosed(entry.get())) return false;
  entry.Close();
  return true;
}

// ERROR_SUCCESS or the reason the file name of a held folder could not be
// flushed.
DWORD FlushHeld(HANDLE folder, std::wstring_view folder_path, std::wstring_view name) {
  const Handle file = OpenForAttributes(folder, folder_path, name);
  if (!file.valid()) return GetLastError();
  // Flushing needs write access, which a read-only copy refuses until its
  // attribute is cleared for the moment.
  const DWORD attributes = AttributesOf(file.get());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetAttributesOf(file.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
  DWORD error = ERROR_SUCCESS;
  {
    Handle writable;
    error = OpenBeneath(folder, folder_path, name, GENERIC_WRITE, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE, nullptr, writable);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(writable.get()))
      error = GetLastError();
  }
  if (read_only) SetAttributesOf(file.get(), attributes);
  return error;
}

// Calls flush(i) for every i below count, many side by side; the first
// error, or ERROR_SUCCESS.
template <typename Flush>
DWORD FlushSideBySide(std::size_t count, Flush flush) {
  constexpr std::size_t kFlushesAtOnce = 16;
  std::atomic<std::size_t> next{0};
  std::atomic<DWORD> first_error{ERROR_SUCCESS};
  const auto flush_some = [&] {
    for (std::size_t i; (i = next++) < count && first_error == ERROR_SUCCESS;) {
      const DWORD error = flush(i);
      DWORD none = ERROR_SUCCESS;
      if (error != ERROR_SUCCESS) first_error.compare_exchange_strong(none, error);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(count, kFlushesAtOnce);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // fewer at a time then; this thread flushes the rest
    }
  }
  flush_some();
  for (auto& helper : helpers) helper.join();
  return first_error;
}

}  // namespace

// What one listing of the folder told about each name in it, kept up to
// date with what this process changes through the folder.
struct OpenFolder::Listing {
  struct Entry {
    std::optional<DateTime> stamp;
    FileState state;
  };
  std::unordered_map<std::wstring, Entry> entries;

  void Add(const RawEntry& entry) {
    const bool file = !IsFolder(entry) && !IsLink(entry);
    entries.insert_or_assign(
        MatchKey(std::wstring(entry.name)),
        Entry{file ? StampOf(entry.written) : std::nullopt, StateOf(entry)});
  }

  // What this process changed through the folder, told without looking
  // again: a look would hold the name open for a moment, and Windows refuses
  // to rename over a name that anyone holds open.
  std::optional<Entry> Take(std::wstring_view name) {
    const auto found = entries.find(MatchKey(std::wstring(name)));
    if (found == entries.end()) return std::nullopt;
    Entry entry = found->second;
    entries.erase(found);
    return entry;
  }
  std::optional<Entry> Find(std::wstring_view name) const {
    const auto found = entries.find(MatchKey(std::wstring(name)));
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  void Put(std::wstring_view name, std::optional<Entry> entry) {
    if (entry)
      entries.insert_or_assign(MatchKey(std::wstring(name)), *entry);
    else
      entries.erase(MatchKey(std::wstring(name)));
  }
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
  return ListRaw(folder,
                 [&](const RawEntry& entry) { visit(ToFolderEntry(entry, name)); });
}

namespace {

// A folder that is not there is a path that is not found, as a listing of it
// says.
int FolderError(DWORD error) {
  return static_cast<int>(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
}

}  // namespace

namespace {

// RemoveHeld of name in a held folder (handle, or why it is not open), and
// the folder's listing told.
template <typename Listing>
bool RemoveNoted(void* handle, int error, const std::wstring& final_path,
                 const std::unique_ptr<Listing>& listing, std::mutex& listing_mutex,
                 const char* name, bool want_folder) {
  if (handle == nullptr) {
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  const std::wstring wide_name = Utf16(name);
  if (!RemoveHeld(HeldHandle(handle), final_path, wide_name, want_folder)) return false;
  const std::lock_guard lock(listing_mutex);
  if (listing) listing->Take(wide_name);
  return true;
}

}  // namespace

// A pair's root is opened by its path, as the system resolves it; every
// folder below is opened relative to its parent's handle and never through a
// link. Each folder remembers where the system says it lies, so that a link
// the system followed all the same (Wine follows Unix links) shows.
OpenFolder::OpenFolder(const std::string& folder) : path_(folder) {
  EnableBackupPrivileges();
  Handle handle;
  error_ = FolderError(OpenFolderByPath(Win32Path(folder), kFolderAccess, handle));
  if (error_ == 0) {
    final_path_ = FinalPath(handle.get());
    handle_ = handle.release();
    keeps_owners_ = KeepsOwnersOf(HeldHandle(handle_));
  }
}

OpenFolder::OpenFolder(const OpenFolder& parent, const char* name)
    : path_(parent.path_ + name + '\\'),
      keeps_owners_(parent.keeps_owners_),
      changed_after_(parent.changed_after_) {
  if (parent.handle_ == nullptr) {
    error_ = parent.error_ != 0 ? parent.error_ : ERROR_PATH_NOT_FOUND;
    return;
  }
  Handle handle;
  error_ = FolderError(OpenBeneath(HeldHandle(parent.handle_), parent.final_path_,
                                   Utf16(name), kFolderAccess, FILE_OPEN,
                                   FILE_DIRECTORY_FILE, nullptr, handle, &final_path_));
  if (error_ == 0) handle_ = handle.release();
}

OpenFolder::~OpenFolder() {
  if (handle_ != nullptr) CloseHandle(HeldHandle(handle_));
}

bool OpenFolder::ok() const { return error_ == 0; }

std::string OpenFolder::Error() const {
  return SystemErrorText(static_cast<DWORD>(error_));
}

// The first look-up lists the folder once; every look-up after it is answered
// from that listing, so no file is opened to learn its stamp. A folder that
// cannot be listed answers as an empty one. Called with listing_mutex_ held:
// a walk looks names up while its workers write copies into the folder.
const OpenFolder::Listing& OpenFolder::Listed() const {
  if (!listing_) {
    listing_ = std::make_unique<Listing>();
    if (handle_ != nullptr) {
      ListHeld(HeldHandle(handle_), [&](const RawEntry& entry) { listing_->Add(entry); });
    }
  }
  return *listing_;
}

std::optional<DateTime> OpenFolder::FileStamp(const char* name) const {
  const std::lock_guard lock(listing_mutex_);
  const auto& entries = Listed().entries;
  const auto found = entries.find(MatchKey(Utf16(name)));
  return found == entries.end() ? std::nullopt : found->second.stamp;
}

bool OpenFolder::HasFolder(const char* name) const {
  const std::lock_guard lock(listing_mutex_);
  const auto& entries = Listed().entries;
  const auto found = entries.find(MatchKey(Utf16(name)));
  return found != entries.end() && found->second.state.kind == FileState::Kind::kFolder;
}

bool OpenFolder::List(const std::function<void(const FolderEntry&)>& visit) const {
  if (handle_ == nullptr) {
    SetLastError(static_cast<DWORD>(error_));
    return false;
  }
  std::string name;
  return ListHeld(HeldHandle(handle_),
                  [&](const RawEntry& entry) { visit(ToFolderEntry(entry, name)); });
}

std::optional<FileState> OpenFolder::State(const char* name) const {
  if (handle_ == nullptr) {
    SetLastError(static_cast<DWORD>(error_));
    return std::nullopt;
  }
  const std::lock_guard lock(listing_mutex_);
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
  if (handle_ == nullptr) {
    SetLastError(static_cast<DWORD>(error_));
    return false;
  }
  Handle made;
  const std::wstring wide_name = Utf16(name);
  const DWORD error =
      OpenBeneath(HeldHandle(handle_), final_path_, wide_name, FILE_LIST_DIRECTORY,
                  FILE_CREATE, FILE_DIRECTORY_FILE, PrivateFolderSecurity(), made);
  made.Close();
  const std::lock_guard lock(listing_mutex_);
  if (error == ERROR_SUCCESS && listing_) {
    FileState state;
    state.kind = FileState::Kind::kFolder;
    listing_->Put(wide_name, Listing::Entry{std::nullopt, state});
  }
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool OpenFolder::TakeRights(const OpenFolder& source) const {
  if (handle_ == nullptr || source.handle_ == nullptr) {
    SetLastError(handle_ == nullptr ? static_cast<DWORD>(error_)
                                    : static_cast<DWORD>(source.error_));
    return false;
  }
  const auto rights = FileSecurity::Read(HeldHandle(source.handle_));
  if (!rights) return false;
  const Handle writable(ReOpenFile(HeldHandle(handle_), WRITE_DAC | WRITE_OWNER,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS));
  return writable.valid() && rights->ApplyTo(writable.get());
}

bool OpenFolder::TakeRights(const char* name, const OpenFolder& source,
                            const char* source_name) const {
  if (handle_ == nullptr || source.handle_ == nullptr) {
    SetLastError(handle_ == nullptr ? static_cast<DWORD>(error_)
                                    : static_cast<DWORD>(source.error_));
    return false;
  }
  EnableBackupPrivileges();
  Handle from;
  Handle to;
  DWORD error =
      OpenBeneath(HeldHandle(source.handle_), source.final_path_, Utf16(source_name),
                  READ_CONTROL, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, from);
  if (error == ERROR_SUCCESS) {
    error = OpenBeneath(HeldHandle(handle_), final_path_, Utf16(name),
                        WRITE_DAC | WRITE_OWNER, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                        nullptr, to);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  const auto rights = FileSecurity::Read(from.get());
  return rights && rights->ApplyTo(to.get());
}

// Only the service writes where its copies lie on Windows: its folders are
// made with its private rights, and what it places takes its source's.
bool OpenFolder::MakeServiceOwned(const OpenFolder&) const { return handle_ != nullptr; }

bool OpenFolder::BoundByRights() const { return false; }

std::optional<OpenFolder::RightsDifference> OpenFolder::CompareRights(
    const char* name, const OpenFolder& source, const char* source_name) const {
  if (handle_ == nullptr || source.handle_ == nullptr) {
    SetLastError(handle_ == nullptr ? static_cast<DWORD>(error_)
                                    : static_cast<DWORD>(source.error_));
    return std::nullopt;
  }
  EnableBackupPrivileges();
  const auto read = [](const OpenFolder& folder,
                       const char* entry) -> std::optional<FileSecurity> {
    if (entry == nullptr) return FileSecurity::Read(HeldHandle(folder.handle_));
    Handle file;
    if (const DWORD error = OpenBeneath(HeldHandle(folder.handle_), folder.final_path_,
                                        Utf16(entry), READ_CONTROL, FILE_OPEN,
                                        FILE_NON_DIRECTORY_FILE, nullptr, file)) {
      SetLastError(error);
      return std::nullopt;
    }
    return FileSecurity::Read(file.get());
  };
  const auto copy = read(*this, name);
  if (!copy) return std::nullopt;
  const auto original = read(source, source_name);
  if (!original) return std::nullopt;
  // Where owners cannot be given, every copy is the service's, and so is its
  // group.
  if (keeps_owners_ && !copy->SameOwner(*original)) return RightsDifference::kOwner;
  if (!copy->SameDacl(*original) || (keeps_owners_ && !copy->SameGroup(*original)))
    return RightsDifference::kOther;
  return RightsDifference::kNone;
}

void OpenCopy::Close() {
  if (handle_ != nullptr) CloseHandle(HeldHandle(handle_));
  handle_ = nullptr;
}

NewCopy OpenFolder::CopyFileFrom(const OpenFolder& source, const char* name,
                                 const char* temp, std::uint64_t* size,
                                 OpenCopy* keep) const {
  if (source.handle_ == nullptr) ThrowError(static_cast<DWORD>(source.error_));
  if (handle_ == nullptr) ThrowError(static_cast<DWORD>(error_));
  const std::wstring wide_temp = Utf16(temp);
  struct {
    std::uint64_t size = 0;
    FILETIME written{};
  } copied;
  Handle copy;
  const NewCopy done =
      CopyHeld(HeldHandle(source.handle_), source.final_path_, Utf16(name),
               HeldHandle(handle_), final_path_, wide_temp, &copied.size, &copied.written,
               keep != nullptr ? &copy : nullptr);
  if (keep != nullptr && copy.valid()) {
    keep->Close();
    keep->handle_ = copy.release();
  }
  if (size != nullptr) *size = copied.size;
  const std::lock_guard lock(listing_mutex_);
  if (done == NewCopy::kDone && listing_) {
    FileState state;
    state.kind = FileState::Kind::kFile;
    state.size = copied.size;
    state.written = TimeOf(copied.written);
    state.readable = true;
    listing_->Put(wide_temp, Listing::Entry{StampOf(copied.written), state});
  }
  return done;
}

NewCopy OpenFolder::CopyLinkFrom(const OpenFolder&, const char*, const char*) const {
  ThrowError(ERROR_NOT_SUPPORTED);
}

void OpenFolder::Rename(const char* from, const char* to, const OpenFolder* still_in,
                        const char* still_linked, const OpenCopy* copy) const {
  if (handle_ == nullptr) ThrowError(static_cast<DWORD>(error_));
  const HANDLE folder = HeldHandle(handle_);
  const std::wstring wide_from = Utf16(from);
  const std::wstring wide_to = Utf16(to);
  const auto rename = [&] {
    if (copy != nullptr && copy->handle_ != nullptr)
      return SetNameInfo(HeldHandle(copy->handle_), folder, wide_to, true,
                         kFileRenameInformation);
    return RenameHeld(folder, final_path_, wide_from, folder, wide_to);
  };
  // Windows refuses to replace a read-only or hidden file, and a file that
  // anyone holds open, if only for a moment (another job renaming its copy
  // over the same name, a virus scanner looking at a new file). The first
  // attributes are cleared for the rename and set again on whatever other
  // name that file keeps; the second is waited out for a while.
  constexpr int kAttempts = 50;
  DWORD cleared = INVALID_FILE_ATTRIBUTES;
  DWORD error = rename();
  for (int attempt = 1; error == ERROR_ACCESS_DENIED && attempt < kAttempts; ++attempt) {
    const DWORD attributes = cleared == INVALID_FILE_ATTRIBUTES
                                 ? AttributesAt(folder, final_path_, wide_to)
                                 : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & kBlockingAttributes) != 0 &&
        SetAttributesAt(folder, final_path_, wide_to,
                        attributes & ~kBlockingAttributes)) {
      cleared = attributes;
    } else {
      Sleep(20);
    }
    error = rename();
  }
  if (error != ERROR_SUCCESS) {
    if (cleared != INVALID_FILE_ATTRIBUTES)
      SetAttributesAt(folder, final_path_, wide_to, cleared);
    ThrowError(error);
  }
  {
    const std::lock_guard lock(listing_mutex_);
    if (listing_) listing_->Put(wide_to, listing_->Take(wide_from));
  }
  if (cleared != INVALID_FILE_ATTRIBUTES && still_in != nullptr &&
      still_linked != nullptr && still_in->handle_ != nullptr) {
    SetAttributesAt(HeldHandle(still_in->handle_), still_in->final_path_,
                    Utf16(still_linked), cleared);
  }
}

void OpenFolder::MoveTo(const char* name, const OpenFolder& to_folder,
                        const char* to_name) const {
  if (handle_ == nullptr) ThrowError(static_cast<DWORD>(error_));
  if (to_folder.handle_ == nullptr) ThrowError(static_cast<DWORD>(to_folder.error_));
  const std::wstring wide_name = Utf16(name);
  const std::wstring wide_to = Utf16(to_name);
  if (const DWORD error = RenameHeld(HeldHandle(handle_), final_path_, wide_name,
                                     HeldHandle(to_folder.handle_), wide_to)) {
    ThrowError(error);
  }
  std::optional<Listing::Entry> moved;
  {
    const std::lock_guard lock(listing_mutex_);
    if (listing_) moved = listing_->Take(wide_name);
  }
  const std::lock_guard lock(to_folder.listing_mutex_);
  if (to_folder.listing_) to_folder.listing_->Put(wide_to, moved);
}

NewLink OpenFolder::Link(const char* name, const OpenFolder& to_folder,
                         const char* link) const {
  if (handle_ == nullptr || to_folder.handle_ == nullptr) {
    SetLastError(handle_ == nullptr ? static_cast<DWORD>(error_)
                                    : static_cast<DWORD>(to_folder.error_));
    return NewLink::kFailed;
  }
  const Handle file = OpenForAttributes(HeldHandle(handle_), final_path_, Utf16(name));
  if (!file.valid()) return NewLink::kFailed;
  const std::wstring wide_link = Utf16(link);
  const DWORD error = SetNameInfo(file.get(), HeldHandle(to_folder.handle_), wide_link,
                                  false, kFileLinkInformation);
  if (error == ERROR_SUCCESS) {
    std::optional<Listing::Entry> linked;
    {
      const std::lock_guard lock(listing_mutex_);
      if (listing_) linked = listing_->Find(Utf16(name));
    }
    const std::lock_guard lock(to_folder.listing_mutex_);
    if (to_folder.listing_) to_folder.listing_->Put(wide_link, linked);
    return NewLink::kDone;
  }
  SetLastError(error);
  return LinkFailure(error);
}

// A process may hold millions of handles, so a deep walk keeps every level.
void OpenFolder::Release() const {}

bool OpenFolder::Reacquire(const OpenFolder&) const { return error_ == 0; }

bool OpenFolder::RemoveFile(const char* name) const {
  return RemoveNoted(handle_, error_, final_path_, listing_, listing_mutex_, name, false);
}

bool OpenFolder::RemoveFolder(const char* name) const {
  return RemoveNoted(handle_, error_, final_path_, listing_, listing_mutex_, name, true);
}

NewCopy CopyToNewFile(const std::string& source, const std::string& target,
                      std::uint64_t* size) {
  const PathFolder from(ExtractFolder(source));
  if (from.error != ERROR_SUCCESS) ThrowError(from.error);
  const PathFolder to(ExtractFolder(target));
  if (to.error != ERROR_SUCCESS) ThrowError(to.error);
  return CopyHeld(from.handle.get(), from.final_path,
                  Utf16(source.substr(ExtractFolder(source).size())), to.handle.get(),
                  to.final_path, Utf16(target.substr(ExtractFolder(target).size())),
                  size);
}

// A volume can be flushed whole only by an administrator, and even then only
// with every other program's unwritten data, so each file is flushed on its
// own. Flushes waiting side by side are written together: sixteen at a time
// took a fifth of the time of one after another, measured with fsync on ext4.
void FlushFiles(const std::vector<FolderFile>& files) {
  const DWORD error = FlushSideBySide(files.size(), [&](std::size_t i) -> DWORD {
    if (const OpenCopy* copy = files[i].copy; copy != nullptr && copy->handle_ != nullptr)
      return FlushFileBuffers(HeldHandle(copy->handle_)) ? ERROR_SUCCESS : GetLastError();
    const OpenFolder& folder = *files[i].folder;
    if (folder.handle_ == nullptr) return static_cast<DWORD>(folder.error_);
    return FlushHeld(HeldHandle(folder.handle_), folder.final_path_,
                     Utf16(files[i].name));
  });
  if (error != ERROR_SUCCESS) ThrowError(error);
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
    ThrowError(error);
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
  ThrowError(again);
}

NewLink LinkFile(const std::string& existing, const std::string& link) {
  if (CreateHardLinkW(Win32Path(link).c_str(), Win32Path(existing).c_str(), nullptr)) {
    return NewLink::kDone;
  }
  return LinkFailure(GetLastError());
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

// A handle costs next to nothing, and a process may hold millions.
std::size_t PendingFolderBudget() { return 1024; }

std::string LastSystemErrorText() { return SystemErrorText(GetLastError()); }

bool NamesIgnoreCase() { return true; }

std::string NameKey(std::string_view name) { return Utf8(MatchKey(Utf16(name))); }

}  // namespace bv
