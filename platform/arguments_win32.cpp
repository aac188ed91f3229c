/*
 * Splits the UTF-16 command line again and converts each argument to UTF-8. It falls back to
 * argv's bytes only when that split fails.
 */
#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/win32_text.h"

namespace bv {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv + (argc > 0 ? 1 : 0), argv + argc};
  std::vector<std::string> arguments;
  // Index 0 is the program's name.
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace bv
