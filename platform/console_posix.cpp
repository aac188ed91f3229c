#include "platform/console.h"

namespace bv {

void UseCallerConsole() {}

std::string ConsoleText(std::string_view utf8) { return std::string(utf8); }

}  // namespace bv
