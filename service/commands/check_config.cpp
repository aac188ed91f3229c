#include <cstdio>

#include "service/commands/companion.h"

namespace bv {

int RunCheckConfigCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "not available in this build\n");
  return 2;
}

}  // namespace bv
