// What the configuration tests must know of the platform they run on.
#pragma once

#include <functional>
#include <string>

namespace bv::test {

// True when this build writes profile files with its own code, which keeps
// every line but the key's byte for byte. The Windows profile functions own
// the layout otherwise, and Wine's rewrite the whole file.
extern const bool kOwnProfileWriter;

// Makes path unreadable to this process (no rights, or held open without
// sharing) until the returned action runs.
std::function<void()> BlockReading(const std::string& path);

}  // namespace bv::test
