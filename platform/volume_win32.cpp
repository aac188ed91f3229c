#include <windows.h>

#include <cstdio>

#include "platform/volume.h"
#include "platform/win32_text.h"

namespace bv {

std::optional<std::string> VolumeIdentity(const std::string& folder) {
  // The folder itself, not the drive it is named by: a volume mounted on a
  // folder has a serial number of its own.
  const HANDLE handle =
      CreateFileW(Win32Path(folder).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber));
  return std::string(text);
}

}  // namespace bv
