// The system's own text for a Windows error code.
#pragma once

#include <string>

namespace bv {

// FormatMessageW's text for code in UTF-8, without the trailing line end.
std::string SystemErrorText(unsigned long code);

}  // namespace bv
