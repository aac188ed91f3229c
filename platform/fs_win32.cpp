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

}  // namespace bv
