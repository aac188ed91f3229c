/*
 * Turns a Windows error code into the system's UTF-8 message, trimmed so that it fits inside a
 * longer line.
 */
#include "platform/win32_error.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace bv {

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When FormatMessageW fails, buffer stays null and n is 0, so the text is empty.
  std::string text = Utf8(std::wstring_view(buffer ? buffer : L"", n));
  if (buffer) LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace bv
