#include "platform/console.h"

namespace bv {

void UseCallerConsole() {}

void WriteConsoleLine(std::FILE* to, const std::string& line) {
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
}

}  // namespace bv
