#include "platform/win32_file.h"

#include <winternl.h>

#include <vector>

#include "platform/win32_security.h"

namespace bv {
namespace {

bool SameNameText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when handle leads to the entry name of the folder whose final path is
// folder_path, rather than to wherever a link pointed. final receives the
// handle's own final path.
bool LiesAt(HANDLE handle, std::wstring_view folder_path, std::wstring_view name,
            std::wstring& final) {
  final = FinalPath(handle);
  if (final.empty() || folder_path.empty()) return true;  // nothing to tell by
  std::wstring expected(folder_path);
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  return SameNameText(final, expected);
}

// NtCreateFile of name relative to folder.
DWORD CreateRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                     ULONG disposition, ULONG options, SECURITY_ATTRIBUTES* security,
                     Handle& opened) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder,
                             security ? security->lpSecurityDescriptor : nullptr);
  IO_STATUS_BLOCK status_block;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes,
                   &status_block, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                       FILE_SYNCHRONOUS_IO_NONALERT,
                   nullptr, 0);
  if (status < 0) return RtlNtStatusToDosError(status);
  opened = Handle(handle);
  return ERROR_SUCCESS;
}

}  // namespace

bool IsLinkEntry(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(),
                                              static_cast<DWORD>(path.size()), 0);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

namespace {

// Opens name relative to folder and tells what it is; info receives its
// attributes and reparse tag.
DWORD OpenAndLook(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                  ACCESS_MASK access, ULONG disposition, ULONG options,
                  SECURITY_ATTRIBUTES* security, Handle& opened, EntryKind& kind,
                  FILE_ATTRIBUTE_TAG_INFO& info, std::wstring& final) {
  opened = Handle();
  Handle handle;
  if (const DWORD error =
          CreateRelative(folder, name, access, disposition, options, security, handle)) {
    return error;
  }
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info,
                                    sizeof info)) {
    return GetLastError();
  }
  // A file made here is new, never a link's target: the system refuses to
  // make it where anything stands, a link too (Wine creates with O_EXCL). A
  // folder is made first and opened after, so it is checked all the same.
  const bool made_file =
      disposition == FILE_CREATE && (options & FILE_NON_DIRECTORY_FILE) != 0;
  kind = IsLinkEntry(info.FileAttributes, info.ReparseTag) ? EntryKind::kLink
         : made_file || LiesAt(handle.get(), folder_path, name, final)
             ? EntryKind::kPlain
             : EntryKind::kFollowedLink;
  opened = std::move(handle);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD OpenEntry(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                ACCESS_MASK access, ULONG options, Handle& opened, EntryKind& kind) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  std::wstring final;
  return OpenAndLook(folder, folder_path, name, access, FILE_OPEN, options, nullptr,
                     opened, kind, info, final);
}

DWORD OpenBeneath(HANDLE folder, std::wstring_view folder_path, std::wstring_view name,
                  ACCESS_MASK access, ULONG disposition, ULONG options,
                  SECURITY_ATTRIBUTES* security, Handle& opened,
                  std::wstring* final_path) {
  opened = Handle();
  // Wine opens a Unix link's target whatever it is told, so anything that
  // would write on the way (truncating, or making a file where a link leads
  // nowhere) must wait until the handle has been looked at.
  if (disposition != FILE_OPEN && disposition != FILE_CREATE)
    return ERROR_INVALID_PARAMETER;
  Handle handle;
  EntryKind kind = EntryKind::kPlain;
  FILE_ATTRIBUTE_TAG_INFO info{};
  std::wstring final;
  if (const DWORD error = OpenAndLook(folder, folder_path, name, access, disposition,
                                      options, security, handle, kind, info, final)) {
    return error;
  }
  if (kind != EntryKind::kPlain) return kLinkError;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Stored by a filter (deduplication, a cloud placeholder): opened again
    // without the reparse flag, the filter hands over the content.
    Handle again(ReOpenFile(handle.get(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            FILE_FLAG_BACKUP_SEMANTICS));
    if (!again.valid()) return GetLastError();
    handle = std::move(again);
  }
  if (final_path != nullptr) *final_path = std::move(final);
  opened = std::move(handle);
  return ERROR_SUCCESS;
}

DWORD NamedStreams(HANDLE file, std::vector<std::wstring>& names) {
  names.clear();
  constexpr auto kFileStreamInformation = static_cast<FILE_INFORMATION_CLASS>(22);
  constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
  constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
  // What is answered where no named streams are kept: Wine says "not
  // implemented"; the others are what a file system or a redirector without
  // them may say.
  constexpr NTSTATUS kNoStreams[] = {
      static_cast<NTSTATUS>(0xC0000002),  // not implemented
      static_cast<NTSTATUS>(0xC0000003),  // invalid information class
      static_cast<NTSTATUS>(0xC000000D),  // invalid parameter
      static_cast<NTSTATUS>(0xC0000010),  // invalid device request
      static_cast<NTSTATUS>(0xC00000BB),  // not supported
  };
  // Most files have the unnamed stream alone, and a few a Zone.Identifier.
  std::vector<unsigned char> buffer(1024);
  IO_STATUS_BLOCK status_block{};
  NTSTATUS status;
  for (;;) {
    status =
        NtQueryInformationFile(file, &status_block, buffer.data(),
                               static_cast<ULONG>(buffer.size()), kFileStreamInformation);
    if (status != kBufferOverflow && status != kInfoLengthMismatch &&
        status != kBufferTooSmall)
      break;
    // A file holds at most a few thousand streams; past that something is
    // wrong, and the file is better not copied than copied without them.
    if (buffer.size() >= (std::size_t{1} << 26)) break;
    buffer.resize(buffer.size() * 4);
  }
  for (const NTSTATUS none : kNoStreams) {
    if (status == none) return ERROR_SUCCESS;
  }
  if (status < 0) return RtlNtStatusToDosError(status);
  if (status_block.Information == 0) return ERROR_SUCCESS;
  constexpr std::wstring_view kData = L":$DATA";
  for (std::size_t at = 0;;) {
    const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    const std::wstring_view name(info->StreamName,
                                 info->StreamNameLength / sizeof(wchar_t));
    if (name.size() > kData.size() + 1 && name.ends_with(kData)) names.emplace_back(name);
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return ERROR_SUCCESS;
}

DWORD OpenStream(HANDLE file, std::wstring_view stream, ACCESS_MASK access,
                 ULONG disposition, Handle& opened) {
  opened = Handle();
  return CreateRelative(file, stream, access, disposition,
                        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, nullptr, opened);
}

DWORD OpenFolderByPath(const std::wstring& path, ACCESS_MASK access, Handle& opened) {
  EnableBackupPrivileges();
  opened =
      Handle(CreateFileW(path.c_str(), access | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return opened.valid() ? ERROR_SUCCESS : GetLastError();
}

}  // namespace bv
