// Output of the companion commands to the console they were started from.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// Makes stdout and stderr reach the caller's console. Brisvane.exe is a
// windowless program, so Windows gives it none unless it attaches to its
// parent's; where the standard handles already lead somewhere (a pipe, a
// file, Wine started from a terminal) they are kept. Nothing to do on POSIX.
void UseCallerConsole();

// UTF-8 text as a console and the programs reading a command's output expect
// it: in the ANSI code page on Windows (code page 936 on a Chinese system),
// as it is on Linux.
std::string ConsoleText(std::string_view utf8);

}  // namespace bv
