#include "platform/console.h"

namespace bv {

void UseCallerConsole() {}

}  // namespace bv
