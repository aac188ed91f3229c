#include <windows.h>

#include "platform/fs.h"
#include "platform/log_file.h"
#include "platform/win32_text.h"

namespace bv {

namespace {

AppendResult WriteAtEnd(HANDLE file, std::string_view bytes) {
  // Sharing for reading only keeps every other writer out while the handle is
  // open, so the end found here stays the end until the bytes are written.
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) return AppendResult::kFailed;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written == 0) {
      return AppendResult::kFailed;
    }
    bytes.remove_prefix(written);
  }
  // WriteFile has handed the bytes to the file, where every reader sees them.
  // Forcing them to the disk as well would cost milliseconds per line, and
  // every job's failure lines queue behind each other's.
  return AppendResult::kWritten;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view text) {
  // OPEN_ALWAYS opens or creates in one step and never truncates.
  const HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? AppendResult::kBusy
                                                     : AppendResult::kFailed;
  }
  // Readers of the log expect the system's ANSI code page.
  const AppendResult result = WriteAtEnd(file, ToAnsi(text));
  CloseHandle(file);
  return result;
}

bool CreateLogFolder(const std::string& path) { return CreateFolder(path); }

}  // namespace bv
