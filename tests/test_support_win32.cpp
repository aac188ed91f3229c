#include <windows.h>

#include "platform/win32_text.h"
#include "tests/test_support.h"

namespace bv::test {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Win32Path(path).c_str(), Utf16(mode).c_str());
}

std::string StoredText(std::string_view utf8) { return ToAnsi(utf8); }
std::string FromStoredText(std::string_view stored) { return FromAnsi(stored); }

void MakeFolders(const std::string& path) {
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\')
      CreateDirectoryW(Win32Path(path.substr(0, i)).c_str(), nullptr);
  }
}

void RemoveTree(const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::wstring wide = Win32Path(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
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
  LocalFileTimeToFileTime(&local, &utc);
  HANDLE file = CreateFileW(Win32Path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesW(Win32Path(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// Wine run by root writes through the read-only attribute; find out by trying.
bool RunningPrivileged() {
  static const bool privileged = [] {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH];
    GetTempFileNameW(folder, L"bvp", 0, name);
    SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY);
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

// Windows tests run Wine as an ordinary user already (scripts/wine-exec.sh).
void RunUnprivileged(const std::function<void()>& body) { body(); }
void HandOver(const std::string&) {}

}  // namespace bv::test
