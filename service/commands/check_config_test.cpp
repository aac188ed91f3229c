/*
 * Tests the configuration check command from file to output: each case writes jdbak.ini text into
 * a temporary program folder, runs RunCheckConfigCommand on that file with stdout captured, and
 * judges the exit code and the printed text. The fixture builds a fake environment rooted at the
 * program folder, with its clock fixed at 2024-3-5 14:07:08, so the next scheduled backup the
 * command reports is known in advance. Folder paths are made under the temporary folder, so every
 * pair uses full paths.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "service/commands/companion.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// The check of a file, as its output and exit code.
struct Checked {
  int code;
  std::string output;
};

class CheckConfigTest : public ::testing::Test {
 protected:
  // Fields are built in declaration order: temp_, then env_, then scoped_. That lets env_ take a
  // path under temp_ and gives scoped_ an env_ that is already built; reordering the fields would
  // break this.
  CheckConfigTest() : env_(temp_ / "prog/"), scoped_(env_) {
    test::MakeFolders(temp_ / "prog");
    // At 14:07:08 a time of 14:30 is still ahead today, while 02:30 has already passed; the
    // schedule cases below rely on this.
    env_.SetNow({2024, 3, 5, 14, 7, 8});
  }
  Checked Check(const std::string& text) {
    const std::string path = temp_ / "prog/jdbak.ini";
    // Every check writes the same jdbak.ini, replacing the previous case's text. StoredText
    // converts the text before writing and FromStoredText converts the captured output back, so
    // expectations are written as plain strings.
    test::WriteFileBytes(path, test::StoredText(text));
    // Capture must start before the command runs and is collected right after it, so only this
    // command's lines are judged.
    testing::internal::CaptureStdout();
    const int code = RunCheckConfigCommand({path});
    return {code, test::FromStoredText(testing::internal::GetCapturedStdout())};
  }
  std::string Folder(const std::string& name) { return temp_ / name; }

  test::TempDir temp_;
  test::FakeEnv env_;
  ScopedEnv scoped_;
};

// The sample that ships, with its pairs put in: nothing to say.
TEST_F(CheckConfigTest, TheSampleWithItsPairsPassesAndShowsThem) {
  // BV_SAMPLE_INI is the sample's path as the build provides it; without a readable file the test
  // is skipped, not failed.
  std::ifstream in(BV_SAMPLE_INI);
  if (!in) GTEST_SKIP() << "no sample at " << BV_SAMPLE_INI;
  std::stringstream whole;
  whole << in.rdbuf();
  std::string sample = whole.str();
  // Replaces every occurrence of from, resuming the search where the replacement starts. None of
  // the replacements below contains its own search text, so the loop ends.
  const auto put = [&](const std::string& from, const std::string& to) {
    for (auto at = sample.find(from); at != std::string::npos; at = sample.find(from, at))
      sample.replace(at, from.size(), to);
  };
  // Dropping the ';' makes the sample's commented-out pair keys live; ';to_dir' holds no ';dir',
  // so the two replacements do not overlap.
  put(";dir", "dir");
  put(";to_dir", "to_dir");
  put("@BV_SAMPLE_DIR1@", Folder("Documents"));
  put("@BV_SAMPLE_DIR2@", Folder("Photos"));
  put("@BV_SAMPLE_TARGET@", Folder("backup"));
  const Checked checked = Check(sample);
  EXPECT_EQ(checked.code, 0) << checked.output;
  // Pairs are listed as "n. source -> target", numbered from 1.
  EXPECT_NE(checked.output.find("1. " + Folder("Documents") + " -> " + Folder("backup")),
            std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("2. " + Folder("Photos")), std::string::npos);
  // 02:30 has passed on 2024-3-5; the schedule's next turn is tomorrow's.
  EXPECT_NE(checked.output.find("下次计划备份:2024-3-6 02:30"), std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("没有发现问题"), std::string::npos);
}

// Each case pairs a file text with a piece of the finding it must print. The first case is well
// formed and must exit 0; all others must exit 1. Pair 3 after only pair 1 lies behind the end at
// pair 2, and lastdate 2024-12-1 falls after the fixed today.
TEST_F(CheckConfigTest, EachFaultIsNamedAndFails) {
  const std::string pair =
      "[bak_dir]\ndir1=" + Folder("a") + "\nto_dir1=" + Folder("b") + "\n";
  const std::string sep(1, kPathSeparator);
  struct Case {
    std::string text;
    std::string finding;  // empty: none, exit 0
  } cases[] = {
      {"[bak_config]\ntime=02:30:00\n" + pair, ""},
      {"[bak_config]\n[bak_dir]\ndir1=" + Folder("a") + "\nto_dir_1=" + Folder("b") +
           "\n",
       "第4行:[bak_dir]中未知的键[to_dir_1]"},
      {"[bak_config]\n[bak_dirs]\ndir1=" + Folder("a") + "\nto_dir1=" + Folder("b") +
           "\n",
       "第2行:未知的节[bak_dirs]"},
      {"[bak_config]\n", "没有可备份的目录对"},
      {pair + "dir3=" + Folder("c") + "\nto_dir3=" + Folder("d") + "\n",
       "目录对3在第2对"},
      {"[bak_config]\ninterval=99999\n" + pair, "interval=[99999]超出范围"},
      {"[bak_config]\ninterval=2 days\n" + pair, "interval=[2 days]不是整数,按1处理"},
      {"[bak_config]\ncopy_threads=65\n" + pair, "copy_threads=[65]超出范围"},
      {"[bak_config]\ntime=2.30\n" + pair, "无法识别计划时间time=[2.30]"},
      {"[bak_config]\nlastdate=2024-12-1\n" + pair, "上次备份日期[2024-12-1]晚于今天"},
      {"[bak_config]\nlastdate=3/5/2024\n" + pair, "无法识别上次备份日期[3/5/2024]"},
      {"[bak_dir]\ndir1=" + Folder("bak/x") + "\nto_dir1=" + Folder("bak") + "\n",
       "第1对目录:备份目录[" + Folder("bak/x") + "]就是源目录本身"},
      {"[bak_dir]\ndir1=relative\nto_dir1=" + Folder("b") + "\n",
       "第1对目录:[relative]不是完整路径"},
  };
  for (const auto& c : cases) {
    const Checked checked = Check(c.text);
    // Any finding makes the exit code 1; on failure the case text and the output are printed to
    // show which case broke.
    EXPECT_EQ(checked.code, c.finding.empty() ? 0 : 1) << c.text << checked.output;
    if (!c.finding.empty()) {
      EXPECT_NE(checked.output.find(c.finding), std::string::npos) << checked.output;
    }
  }
}

// Today is fixed at 2024-3-5 14:07. Lastdate 3-4 with time 14:30 is due later today. With 02:30
// that slot has passed, so the next run is 3-6, unless catch_up=1 runs the missed one at once.
// Interval 7 from 3-5 gives 3-12, and interval 0 means every day, so 14:30 today.
TEST_F(CheckConfigTest, TheNextScheduledBackupFollowsIntervalAndCatchUp) {
  const std::string pair =
      "[bak_dir]\ndir1=" + Folder("a") + "\nto_dir1=" + Folder("b") + "\n";
  struct Case {
    const char* config;
    const char* next;
  } cases[] = {
      {"lastdate=2024-3-4\ntime=14:30:00\n", "2024-3-5 14:30"},
      {"lastdate=2024-3-4\ntime=02:30:00\n", "2024-3-6 02:30"},
      {"lastdate=2024-3-4\ntime=02:30:00\ncatch_up=1\n", "2024-3-5 立即(补做)"},
      {"lastdate=2024-3-5\ninterval=7\ntime=02:30:00\n", "2024-3-12 02:30"},
      {"lastdate=2024-3-5\ninterval=0\ntime=14:30:00\n", "2024-3-5 14:30"},
  };
  for (const auto& c : cases) {
    // Each case gets a [bak_config] header and one valid pair, so only its schedule keys differ.
    const Checked checked = Check(std::string("[bak_config]\n") + c.config + pair);
    EXPECT_NE(checked.output.find(std::string("下次计划备份:") + c.next),
              std::string::npos)
        << c.config << checked.output;
  }
}

}  // namespace
}  // namespace bv
