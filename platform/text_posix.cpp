/*
 * Linux path rules: the separator is '/', the folder part ends at the last slash, and names
 * compare byte for byte.
 */
#include "platform/text.h"

namespace bv {

const char kPathSeparator = '/';

std::string ExtractFolder(std::string_view path) {
  const auto at = FindLastSeparator(path, "/");
  return at == std::string::npos ? std::string() : std::string(path.substr(0, at + 1));
}

bool SamePathText(std::string_view a, std::string_view b) { return a == b; }

}  // namespace bv
