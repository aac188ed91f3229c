/*
 * Copies each argv entry after the program's name; an argc of 0 gives an empty list.
 */
#include "platform/arguments.h"

namespace bv {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

}  // namespace bv
