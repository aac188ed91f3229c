// A mirroring job in temporary folders: the program (and so the Log folder
// and jdbak.ini) in one, the source and target trees in another.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "service/mirror/search_file_thread.h"
#include "tests/test_support.h"

namespace bv::test {

class MirrorJobTest : public ::testing::Test {
 protected:
  MirrorJobTest();

  // Runs one job on the calling thread, as configured with these texts, and
  // gives it back with its counts and summary.
  TSearchFileThread RunJob(const std::string& source, const std::string& target);
  // Writes jdbak.ini with the given body.
  void WriteConfig(std::string_view body);
  // The text of today's log file.
  std::string Log();
  // The entries of a folder, "." and ".." left out.
  static int CountEntries(const std::string& folder);

  TempDir program_;
  TempDir root_;
  FakeEnv env_;
  ScopedEnv scoped_env_;
};

// The failure line's form, for a path and a reason.
std::string FailureLine(const std::string& path, std::string_view reason);

}  // namespace bv::test

namespace bv {
// "examined 3, copied 2, ..." in the message of a failed comparison.
void PrintTo(const JobCounts& counts, std::ostream* out);
}  // namespace bv
