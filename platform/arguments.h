// The program's command line as the rest of the code reads texts: UTF-8.
#pragma once

#include <string>
#include <vector>

namespace bv {

// The arguments after the program's name. On Windows they come from the
// UTF-16 command line, since argv holds them in the ANSI code page, where a
// name outside it has already become '?'.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace bv
