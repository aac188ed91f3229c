// The product version, such as "1.0.6.1". The build sets it from the
// project's version, so the start line and both packages show one number.
#pragma once

namespace bv {

extern const char kProductVersionNumber[];

}  // namespace bv
