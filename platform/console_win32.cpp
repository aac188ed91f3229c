/*
 * Connects a windowless process's standard streams to its parent's console. Each line is written
 * according to the kind of handle found: as wide characters straight to a console, or as ANSI
 * bytes through the C stream otherwise.
 */
#include <io.h>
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
  // This fails when the parent has no console; the streams then stay as they are.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!Leads(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!Leads(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

void PrintLine(std::FILE* out, std::string_view utf8) {
  // WriteConsoleW goes around the stream's buffer, so bytes already buffered must go out first.
  std::fflush(out);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring text = Utf16(utf8) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
    return;
  }
  const std::string text = ToAnsi(utf8) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace bv
