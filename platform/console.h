// Output of the companion commands to the console they were started from.
#pragma once

namespace bv {

// Makes stdout and stderr reach the caller's console. Brisvane.exe is a
// windowless program, so Windows gives it none unless it attaches to its
// parent's; where the standard handles already lead somewhere (a pipe, a
// file, Wine started from a terminal) they are kept. Nothing to do on POSIX.
void UseCallerConsole();

}  // namespace bv
