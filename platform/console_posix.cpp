/*
 * Attaching does nothing here, and lines are written byte for byte and flushed.
 */
#include "platform/console.h"

namespace bv {

void UseCallerConsole() {}

void PrintLine(std::FILE* out, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace bv
