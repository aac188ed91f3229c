// Output of the companion commands to the console they were started from.
#pragma once

#include <cstdio>
#include <string_view>

namespace bv {

// Makes stdout and stderr reach the caller's console. Brisvane.exe is a
// windowless program, so Windows gives it none unless it attaches to its
// parent's; where the standard handles already lead somewhere (a pipe, a
// file, Wine started from a terminal) they are kept. Nothing to do on POSIX.
void UseCallerConsole();

// Writes the UTF-8 text and a line end to out (stdout or stderr): as UTF-16
// to a Windows console, so any character shows whatever its code page; in
// the ANSI code page to a Windows pipe or file, as the log is stored; as it
// is on Linux. Flushed at once, so lines and a long run's progress interleave
// as they happen.
void PrintLine(std::FILE* out, std::string_view utf8);

}  // namespace bv
