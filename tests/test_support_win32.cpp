/*
 * Implements the shared test helpers for Windows and adds ones only Windows needs, all taking
 * UTF-8 paths that pass through Win32Path into the wide API. RemoveTree walks folders itself and
 * clears attributes as it goes. The Wine-specific helpers reach Unix through
 * wine_get_unix_file_name and /bin/ln. Security helpers read and write owner, group and DACL as
 * SDDL text.
 */
#include "tests/test_support_win32.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32_text.h"
#include "tests/test_support.h"

namespace bv::test {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // _wfopen takes the mode as a wide string as well.
  return _wfopen(Win32Path(path).c_str(), Utf16(mode).c_str());
}

std::string StoredText(std::string_view utf8) { return ToAnsi(utf8); }
std::string FromStoredText(std::string_view stored) { return FromAnsi(stored); }

void MakeFolders(const std::string& path) {
  // Starting at index 3, "C:\a\b" gives CreateDirectoryW "C:\a" at the separator at index 4, then
  // "C:\a\b" when i reaches the size. Folders that already exist make the call fail, which is
  // ignored.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\')
      CreateDirectoryW(Win32Path(path.substr(0, i)).c_str(), nullptr);
  }
}

void RemoveTree(const std::string& path) {
  std::string folder = path;
  // The trailing separator is dropped so that "\\*" and the child names are appended without
  // doubling it.
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::wstring wide = Win32Path(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Clears read-only, as set by MakeReadOnly, before any delete is tried.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Files and reparse points are removed without being entered, so a link to a folder never
  // deletes the target's contents; when DeleteFileW refuses a directory link, RemoveDirectoryW
  // removes it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!DeleteFileW(wide.c_str())) RemoveDirectoryW(wide.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = Utf8(entry.cFileName);
      if (name != "." && name != "..") RemoveTree(folder + "\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Runs after all entries have been removed, because only an empty folder can be removed.
  RemoveDirectoryW(wide.c_str());
}

void SetFileTimeLocal(const std::string& path, int year, int month, int day, int hour,
                      int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  FILETIME local, utc;
  SystemTimeToFileTime(&st, &local);
  // SetFileTime expects UTC, so the local value is converted first.
  LocalFileTimeToFileTime(&local, &utc);
  HANDLE file = CreateFileW(Win32Path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Creation and access times are passed as null and stay as they are.
  SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
}

void MakeReadOnly(const std::string& path) {
  // This replaces every other attribute with read-only alone.
  SetFileAttributesW(Win32Path(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// Wine run by root writes through the read-only attribute; find out by trying.
bool RunningPrivileged() {
  // Computed once per process, on the first call.
  static const bool privileged = [] {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH];
    // A zero unique value makes GetTempFileNameW create the file itself.
    GetTempFileNameW(folder, L"bvp", 0, name);
    SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY);
    // Opening a read-only file for writing succeeds only when the attribute is ignored.
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool writable = file != INVALID_HANDLE_VALUE;
    if (writable) CloseHandle(file);
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(name);
    return writable;
  }();
  return privileged;
}

}  // namespace bv::test

namespace bv::test {

namespace {

// The Unix path of a Windows one, through Wine's own export; empty elsewhere.
std::string UnixPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  // GetProcAddress gives null where kernel32 has no such export, which makes UnixPath return
  // empty.
  const auto to_unix = reinterpret_cast<ToUnix>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  if (to_unix == nullptr) return {};
  char* unix_path = to_unix(Utf16(path).c_str());
  if (unix_path == nullptr) return {};
  std::string text = unix_path;
  // The returned text lives on the process heap, so it is copied before being freed.
  HeapFree(GetProcessHeap(), 0, unix_path);
  return text;
}

}  // namespace

bool MakeUnixLink(const std::string& link, const std::string& points_to) {
  const std::string unix_link = UnixPath(link);
  // A second character of ':' marks a drive path such as "C:\x", which is converted; anything else
  // stays as relative link text.
  const bool absolute = points_to.size() > 2 && points_to[1] == ':';
  const std::string unix_target = absolute ? UnixPath(points_to) : points_to;
  if (unix_link.empty() || unix_target.empty()) return false;
  // Wine starts a Unix program as it starts a Windows one.
  std::wstring command =
      Utf16("/bin/ln -s -- \"" + unix_target + "\" \"" + unix_link + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine hands back no handle that waits for a Unix program, nor its exit
  // code; the link tells once it is there (one to something that exists).
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Polls every 10 ms, giving up after 500 tries, about five seconds.
  for (int i = 0; i < 500; ++i) {
    // GetFileAttributesExW follows the link, so it succeeds only once the link exists and its
    // target does too.
    if (GetFileAttributesExW(Win32Path(link).c_str(), GetFileExInfoStandard, &data))
      return true;
    Sleep(10);
  }
  return false;
}

std::string RightsText(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  constexpr SECURITY_INFORMATION kWanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetNamedSecurityInfoW(Win32Path(path).c_str(), SE_FILE_OBJECT, kWanted, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(unreadable)";
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       kWanted, &text, nullptr);
  // Should the conversion fail, text stays null and the result reads "(none)".
  const std::string result = text ? Utf8(text) : "(none)";
  // LocalFree does nothing with a null pointer.
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

void SetDaclText(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          Utf16(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  HANDLE handle =
      CreateFileW(Win32Path(path).c_str(), WRITE_DAC | READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    SetKernelObjectSecurity(
        handle, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        descriptor);
    CloseHandle(handle);
  }
  LocalFree(descriptor);
}

std::string OwnSidText() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // A TOKEN_USER that does not fit in 256 bytes makes GetTokenInformation fail, and the function
  // then returns empty.
  unsigned char buffer[256];
  DWORD size = 0;
  const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!got ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    return {};
  }
  const std::string text = Utf8(sid);
  LocalFree(sid);
  return text;
}

// Windows tests run Wine as an ordinary user already (scripts/wine-exec.sh).
void RunUnprivileged(const std::function<void()>& body) { body(); }
// Both are no-ops here because RunUnprivileged runs the body in place.
void HandOver(const std::string&) {}
void TakeBack(const std::string&) {}

}  // namespace bv::test
