#include <windows.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/win32_text.h"

namespace bv {
namespace {

bool Leads(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void UseCallerConsole() {
  if (Leads(STD_OUTPUT_HANDLE) && Leads(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!Leads(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!Leads(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

void WriteConsoleLine(std::FILE* to, const std::string& line) {
  std::fflush(to);
  const HANDLE handle = GetStdHandle(to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetConsoleMode(handle, &mode)) {
    const std::wstring text = Utf16(line + "\r\n");
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
    return;
  }
  std::fputs(ToAnsi(line).c_str(), to);
  std::fputc('\n', to);
}

}  // namespace bv
