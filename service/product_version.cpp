// Compiled into its own library so that a program may link another version in
// its place: its own definition comes first, and the library's is not pulled.
#include "service/product_version.h"

namespace bv {

const char kProductVersionNumber[] = BV_PRODUCT_VERSION;

}  // namespace bv
