// The system's own text for a Windows error code, in the ANSI code page.
#pragma once

#include <string>

namespace bv {

// FormatMessageA's text for code, without the trailing line end.
std::string SystemErrorText(unsigned long code);

}  // namespace bv
