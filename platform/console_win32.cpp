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

std::string ConsoleText(std::string_view utf8) { return ToAnsi(utf8); }

}  // namespace bv
