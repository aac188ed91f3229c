/*
 * Blocks reading by holding the file open with no sharing until the returned action closes it; if
 * opening fails, the action does nothing.
 */
#include <windows.h>

#include "platform/win32_text.h"
#include "service/config/tests/config_file_test_platform.h"

namespace bv::test {

std::function<void()> BlockReading(const std::string& path) {
  HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return [file] {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  };
}

}  // namespace bv::test
