/*
 * Opens the log sharing read, write and delete with the service, reads it whole and converts its
 * ANSI bytes to UTF-8.
 */
#include <windows.h>

#include "platform/win32_text.h"
#include "settings/stored_text.h"

namespace bv {

std::optional<std::string> ReadLogFileText(const std::string& path) {
  const HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  bool ok = true;
  // ReadFile succeeding with zero bytes marks the end of the file; a failed read ends the loop
  // with ok false, and nothing is returned.
  while ((ok = ReadFile(file, block, sizeof block, &got, nullptr) != FALSE) && got > 0)
    bytes.append(block, got);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return FromAnsi(bytes);
}

}  // namespace bv
