// Lines of the companion commands on the console that started them.
#pragma once

#include <cstdio>
#include <string_view>

namespace bv {

// Writes the UTF-8 text and a line end to out (stdout or stderr): as UTF-16
// to a Windows console, so any character shows whatever its code page; in
// the ANSI code page to a Windows pipe or file, as the log is stored; as it
// is on Linux. Flushed at once, so lines and a long run's progress interleave
// as they happen.
void PrintLine(std::FILE* out, std::string_view utf8);

}  // namespace bv
