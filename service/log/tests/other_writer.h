// For the log tests: a writer that is not the log writer of this test and
// holds a log file open the way an appending writer does.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace bv::test {

// Holds path like a writer in another run of the program for `hold`, then lets
// it go. The constructor returns once the hold is in place; the destructor
// waits until it has ended. On Linux the holder is a forked process; on Windows
// a handle of its own, whose sharing mode acts on every other handle whatever
// process owns it.
class OtherWriter {
 public:
  OtherWriter(const std::string& path, std::chrono::milliseconds hold);
  ~OtherWriter();
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bv::test
