// Output of the companion commands to the console they were started from.
#pragma once

#include <cstdio>
#include <string>

namespace bv {

// Makes stdout and stderr reach the caller's console. Brisvane.exe is a
// windowless program, so Windows gives it none unless it attaches to its
// parent's; where the standard handles already lead somewhere (a pipe, a
// file, Wine started from a terminal) they are kept. Nothing to do on POSIX.
void UseCallerConsole();

// Writes a UTF-8 line to stdout or stderr as the reader can show it: as
// UTF-16 to a Windows console, in the ANSI code page to a Windows pipe or
// file (as the service's other texts are stored), as it is on POSIX.
void WriteConsoleLine(std::FILE* to, const std::string& line);

}  // namespace bv
