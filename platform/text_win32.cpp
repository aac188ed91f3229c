#include <windows.h>

#include "platform/text.h"
#include "platform/win32_text.h"

namespace bv {

const char kPathSeparator = '\\';

std::string ExtractFolder(std::string_view path) {
  const auto at = FindLastSeparator(path, "\\:");
  return at == std::string::npos ? std::string() : std::string(path.substr(0, at + 1));
}

// NTFS matches names through its table of upper-case letters, which the
// ordinal comparison without case follows.
bool SamePathText(std::string_view a, std::string_view b) {
  const std::wstring wide_a = Utf16(a), wide_b = Utf16(b);
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()),
                              wide_b.data(), static_cast<int>(wide_b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace bv
