// A mirroring job in temporary folders: the program (and so the Log folder
// and jdbak.ini) in one, the source and target trees in another.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/env.h"
#include "tests/test_support.h"

namespace bv::test {

class MirrorJobTest : public ::testing::Test {
 protected:
  MirrorJobTest();

  // Runs one job on the calling thread, as configured with these texts.
  void RunJob(const std::string& source, const std::string& target);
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
