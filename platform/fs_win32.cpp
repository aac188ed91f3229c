/*
 * Gives the same answers through the wide-character Win32 calls, each path converted by Win32Path.
 * Existence comes from one attribute query, so a missing path and one whose attributes cannot be
 * read both count as absent.
 */
#include <windows.h>

#include "platform/fs.h"
#include "platform/win32_text.h"

namespace bv {

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Win32Path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Win32Path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateFolder(const std::string& path) {
  return CreateDirectoryW(Win32Path(path).c_str(), nullptr) != 0;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  const HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  // ReadFile succeeds with got 0 at the end of the file, which ends the loop with ok true; a
  // failed read ends it with ok false.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0)
    content.append(buffer, got);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace bv
