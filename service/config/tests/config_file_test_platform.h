// What the configuration tests must know of the platform they run on.
#pragma once

#include <functional>
#include <string>

namespace bv::test {

// Makes path unreadable to this process (no rights, or held open without
// sharing) until the returned action runs.
std::function<void()> BlockReading(const std::string& path);

}  // namespace bv::test
