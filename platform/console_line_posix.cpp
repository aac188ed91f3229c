/*
 * Writes the bytes unchanged with a newline, and flushes so the line shows at once.
 */
#include "platform/console_line.h"

namespace bv {

void PrintLine(std::FILE* out, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace bv
