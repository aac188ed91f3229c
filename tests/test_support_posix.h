// Test helpers that only POSIX systems have.
#pragma once

#include <functional>

namespace bv::test {

// Runs body in a forked child once become has set the child up (and returned
// true); the child's gtest failures, or a failed set-up, come back as a
// failure of the calling test, named by what. Nothing the child changes in
// memory comes back.
void RunInChild(const std::function<bool()>& become, const std::function<void()>& body,
                const char* what);

}  // namespace bv::test
