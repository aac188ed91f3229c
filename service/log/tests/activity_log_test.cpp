/*
 * Tests the activity log writer: where the Log folder and daily files go, the exact line and
 * stamp, the code page of stored text, visible escapes for control characters, and quiet loss of
 * lines when the folder, the file or the clock fails. A fixture points a scoped fake environment,
 * whose clock stands at 2024-3-5 14:07:08, at a temporary program folder and sets the log date
 * before each test. The file is picked by that log date, while the stamp comes from the clock.
 * Threaded tests check that concurrent lines arrive whole and none is lost, and that the log date
 * swaps as one value.
 */
#include "service/log/activity_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/log/tests/other_writer.h"
#include "tests/test_support.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

class ActivityLogTest : public ::testing::Test {
 protected:
  // Every test starts on log date 2024-3-5, so lines land in Log/2024-3-5.log until a test moves
  // the date.
  void SetUp() override { SetLogDate("2024-3-5"); }

  std::string LogPath(std::string_view file_name) const {
    return dir_ / ("Log/" + std::string(file_name));
  }

  // Names of the entries of a folder, sorted.
  static std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    // The error code keeps a missing folder from throwing; the set then stays empty.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The lines of text, each without its CR LF; a last line without one is
  // returned as it stands so the caller sees it was torn.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Only CR LF splits lines, so a bare LF stays inside its line. For example, "a\r\nb" gives
    // {"a", "b"} and "a\r\n" gives {"a"}.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      lines.push_back(text.substr(start, end - start));
    // Text after the last CR LF, such as "[trunc", is kept as a last element, not dropped.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  // Members are built in declaration order. The temporary folder exists before the fake
  // environment that points at it, and the scoped environment is installed last and removed first.
  test::TempDir dir_;
  test::FakeEnv env_{dir_.path()};
  ScopedEnv scoped_{env_};
};

TEST_F(ActivityLogTest, LogFolderIsBesideTheProgram) {
  // The program folder text ends with its separator, so "Log" is appended directly.
  EXPECT_EQ(LogFolder(), dir_.path() + "Log");
}

TEST_F(ActivityLogTest, FirstLineCreatesFolderAndFileLaterLinesAppend) {
  // The folder must be absent beforehand, or the test could not show that the first line creates
  // it.
  ASSERT_FALSE(DirectoryExists(LogFolder()));
  WriteLog("first");
  EXPECT_TRUE(DirectoryExists(LogFolder()));
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 14:07:08] first\r\n");

  // At 9:30 the hour is written without a leading zero, while minutes and seconds keep two digits.
  env_.SetNow({2024, 3, 5, 9, 30, 0, 0});
  WriteLog("second");
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 14:07:08] first\r\n[2024-3-5 9:30:00] second\r\n");
}

TEST_F(ActivityLogTest, TextAlreadyInTheFileStaysAsItIs) {
  // Bytes no writer of ours would leave, to show they are neither read,
  // rewritten nor converted: no line end at the close, no byte-order mark.
  const std::string earlier = "\xEF\xBB\xBFwritten by hand \xB1\xB8";
  test::MakeFolders(LogFolder());
  test::WriteFileBytes(LogPath("2024-3-5.log"), earlier);
  // The appended line starts right after the last byte already there, which has no line end, and
  // the earlier bytes stay unchanged.
  WriteLog("next");
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            earlier + "[2024-3-5 14:07:08] next\r\n");
}

TEST_F(ActivityLogTest, MessagesAreStoredInTheSystemCodePage) {
  struct Case {
    const char* message;
    const char* windows_bytes;  // code page 936
  };
  const Case cases[] = {
      {"开始备份目录：[D:\\data]",
       "\xBF\xAA\xCA\xBC\xB1\xB8\xB7\xDD\xC4\xBF\xC2\xBC\xA3\xBA[D:\\data]"},
      // What 936 lacks becomes one '?' a character.
      {"C:\\photo😀.txt 한국어 Ærø", "C:\\photo?.txt ??? ?r?"},
  };
  for (const Case& c : cases) {
    WriteLog(c.message);
    // A backslash separator marks the Windows build, which expects the code-page bytes; elsewhere
    // the UTF-8 message is stored unchanged.
    const std::string stored = kPathSeparator == '\\' ? c.windows_bytes : c.message;
    EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
              "[2024-3-5 14:07:08] " + stored + "\r\n");
    // Removing the folder gives each case a fresh file, so the comparison sees only its own line.
    test::RemoveTree(LogFolder());
  }
}

TEST_F(ActivityLogTest, ControlCharactersInAMessageAreWrittenVisibly) {
  struct Case {
    std::string message;
    const char* written;
  };
  // The array holds an embedded NUL, so the string is built from its size minus the terminator
  // rather than read as a C string, which would stop at the NUL.
  static constexpr char kRawControls[] = "nul\0bell\a esc\x1b del\x7f us\x1f";
  const Case cases[] = {
      // A name that would forge a completion line of its own.
      {"C:\\d\\a\r\n[2026-12-13 10:00:00] 目录[backup]备份完成!.txt 备份失败,原因:x",
       "C:\\d\\a\\r\\n[2026-12-13 10:00:00] 目录[backup]备份完成!.txt 备份失败,原因:x"},
      {"tab\there", "tab\\there"},
      {std::string(kRawControls, sizeof kRawControls - 1),
       "nul\\x00bell\\x07 esc\\x1B del\\x7F us\\x1F"},
      // A backslash already in a name stays one backslash.
      {"C:\\x01\\n.txt", "C:\\x01\\n.txt"},
  };
  for (const Case& c : cases) {
    WriteLog(c.message);
    const std::string text = test::ReadFileBytes(LogPath("2024-3-5.log"));
    // Exactly one CR LF-ended line shows that no control character in the message split the entry.
    EXPECT_EQ(Lines(text).size(), 1u) << c.written;
    // The case texts are plain ASCII around the Chinese, which the Windows
    // build converts; only the escapes are compared there.
    if (kPathSeparator == '/') {
      EXPECT_EQ(text, "[2024-3-5 14:07:08] " + std::string(c.written) + "\r\n");
    } else {
      // Only the first 12 bytes of the expected text are searched. In every case those bytes are
      // ASCII, so the code-page conversion does not touch them.
      EXPECT_NE(text.find(std::string(c.written).substr(0, 12)), std::string::npos)
          << text;
    }
    test::RemoveTree(LogFolder());
  }
}

TEST_F(ActivityLogTest, ProgramFolderIsNeverCreated) {
  // This environment's program folder does not exist; writing must create neither it nor a Log
  // folder inside it.
  test::FakeEnv elsewhere(dir_ / "missing/");
  ScopedEnv scoped(elsewhere);
  WriteLog("lost");
  EXPECT_FALSE(DirectoryExists(dir_ / "missing"));
}

TEST_F(ActivityLogTest, FileNamedLogMakesLinesFailSilently) {
  // A plain file holds the Log folder's name, so the folder cannot be made. Both writes must
  // return without deleting or changing that file.
  test::WriteFileBytes(dir_ / "Log", "not a folder");
  WriteLog("lost");
  WriteLog("lost too");
  EXPECT_EQ(test::ReadFileBytes(dir_ / "Log"), "not a folder");
  // The program folder still holds only that file, so no other name was used in its place.
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"Log"});
}

TEST_F(ActivityLogTest, LinesFollowTheLogDateNotTheClock) {
  // The file follows the log date, not the clock's day. The line written after midnight still goes
  // to 2024-3-5.log while its stamp shows 3-6, until SetLogDate moves writing to 2024-3-6.log.
  env_.SetNow({2024, 3, 5, 23, 59, 30, 0});
  WriteLog("before midnight");
  env_.SetNow({2024, 3, 6, 0, 1, 0, 0});
  WriteLog("after midnight");
  SetLogDate("2024-3-6");
  WriteLog("new backup");
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 23:59:30] before midnight\r\n"
            "[2024-3-6 0:01:00] after midnight\r\n");
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-6.log")),
            "[2024-3-6 0:01:00] new backup\r\n");
}

// A clock that passes midnight between one reading and the next: a stamp made
// of two readings would carry the old day with the new day's time, 24 hours
// early.
TEST_F(ActivityLogTest, EachLineIsStampedFromOneReadingOfTheClock) {
  // The first call to Now answers with the last millisecond of 3-5, and every later call answers
  // with midnight of 3-6. A stamp built from two readings would therefore mix the days.
  class MidnightClock : public EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    DateTime Now() override {
      return readings_++ == 0 ? DateTime{2024, 3, 5, 23, 59, 59, 999}
                              : DateTime{2024, 3, 6, 0, 0, 0, 0};
    }

   private:
    int readings_ = 0;
  };
  MidnightClock clock(env_);
  ScopedEnv scoped(clock);
  WriteLog("at midnight");
  WriteLog("after midnight");
  // Each stamp agrees with itself. The 999 milliseconds are dropped rather than rounded up to the
  // next second, so the first stamp stays at 23:59:59.
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 23:59:59] at midnight\r\n"
            "[2024-3-6 0:00:00] after midnight\r\n");
}

TEST_F(ActivityLogTest, CharactersNoFileNameMayHoldBecomeDashesInTheNameOnly) {
  struct Case {
    const char* short_date;
    const char* file_name;
    const char* line;
  };
  const Case cases[] = {
      {"yyyy/M/d", "2024-3-5.log", "[2024/3/5 14:07:08] x\r\n"},
      {"M/d/yyyy", "3-5-2024.log", "[3/5/2024 14:07:08] x\r\n"},
      {"dd.MM.yyyy", "05.03.2024.log", "[05.03.2024 14:07:08] x\r\n"},
      {"yyyy'\\'M':'d'*?\"<>|'", "2024-3-5------.log",
       "[2024\\3:5*?\"<>| 14:07:08] x\r\n"},
      // 乗 is 81 5C in code page 936: its trail byte is no backslash.
      {"yyyy'乗'M'月'd", "2024乗3月5.log", "[2024乗3月5 14:07:08] x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.short_date);
    env_.SetFormats({c.short_date, "H:mm:ss", ":"});
    // The log date is formatted with the same pictures, so the file name and the stamp come from
    // one date text.
    SetLogDate(FormatShortDate(env_.Now(), env_.Formats()));
    WriteLog("x");
    // StoredText gives the expected line in the form this platform's log stores it.
    EXPECT_EQ(test::ReadFileBytes(LogPath(c.file_name)), test::StoredText(c.line));
    test::RemoveTree(LogFolder());
  }
}

TEST_F(ActivityLogTest, ReadOnlyLogFileLosesLinesAndNothingElseChanges) {
  // A privileged run writes despite the read-only mark, so it could not show lines being lost.
  if (kPathSeparator == '\\' && test::RunningPrivileged())
    GTEST_SKIP() << "Wine run by root writes through the read-only attribute";
  const std::string path = LogPath("2024-3-5.log");
  test::MakeFolders(LogFolder());
  test::WriteFileBytes(path, "kept\r\n");
  test::MakeReadOnly(path);
  test::HandOver(dir_.path());

  // The writes run unprivileged, so the read-only mark on the file is what stops them.
  test::RunUnprivileged([&] {
    WriteLog("lost");
    WriteLog("lost too");
    EXPECT_EQ(test::ReadFileBytes(path), "kept\r\n");
    // No second file or folder appears, so a failed append does not fall back to another name.
    EXPECT_EQ(Entries(LogFolder()), std::set<std::string>{"2024-3-5.log"});
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"Log"});
  });
}

TEST_F(ActivityLogTest, WritersInOneProcessNeverLoseOrMixLines) {
  // 8 threads of 1000 lines give 8000 lines. Since the count is 8000 and all 8000 distinct lines
  // are found, each appears exactly once.
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 1000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i)
        WriteLog("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();

  const auto lines = Lines(test::ReadFileBytes(LogPath("2024-3-5.log")));
  ASSERT_EQ(lines.size(), size_t{kThreads * kLinesEach});
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    // rfind at position 0 is a prefix test. It returns 0 only when the line begins with the stamp
    // and "writer ", which catches lines mixed mid-write.
    ASSERT_EQ(line.rfind("[2024-3-5 14:07:08] writer ", 0), 0u) << line;
    seen.insert(line);
  }
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLinesEach; ++i)
      ASSERT_TRUE(seen.count("[2024-3-5 14:07:08] writer " + std::to_string(t) +
                             " line " + std::to_string(i)))
          << t << " " << i;
}

TEST_F(ActivityLogTest, LogDateIsSwappedWholeWhileWritersRun) {
  const std::string dates[] = {"2024-3-5", "2024-12-25"};
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 300;
  // torn records whether any writer read a date that is neither of the two, as a half-written swap
  // would give.
  std::atomic<bool> torn{false};
  // running counts the writers still at work; the main thread keeps swapping dates until it
  // reaches zero.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kLinesEach; ++i) {
        const std::string date = LogDate();
        if (date != dates[0] && date != dates[1]) torn = true;
        WriteLog("line");
      }
      --running;
    });
  }
  // The main thread alternates the two dates as fast as it can while writers run, so swaps overlap
  // writes.
  for (int swap = 0; running > 0; ++swap) SetLogDate(dates[swap % 2]);
  for (auto& writer : writers) writer.join();

  EXPECT_FALSE(torn);
  size_t total = 0;
  for (const std::string& name : Entries(LogFolder())) {
    // Lines may land in either file, but every stamp still reads 2024-3-5 because the stamp comes
    // from the clock, not from the log date.
    ASSERT_TRUE(name == "2024-3-5.log" || name == "2024-12-25.log") << name;
    for (const std::string& line : Lines(test::ReadFileBytes(LogPath(name)))) {
      EXPECT_EQ(line, "[2024-3-5 14:07:08] line");
      ++total;
    }
  }
  // Across both files, all 4 × 300 = 1200 lines are present.
  EXPECT_EQ(total, size_t{kThreads * kLinesEach});
}

TEST_F(ActivityLogTest, LineWaitsForAWriterInAnotherRunOfTheProgram) {
  test::MakeFolders(LogFolder());
  {
    // Another run holds the file for 300 ms; WriteLog waits and then appends, and the file ends up
    // holding just this line.
    test::OtherWriter other(LogPath("2024-3-5.log"), 300ms);
    WriteLog("after the other writer");
  }
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 14:07:08] after the other writer\r\n");
}

TEST_F(ActivityLogTest, LineIsLostWhenAnotherWriterHoldsTheFileTooLong) {
  test::MakeFolders(LogFolder());
  {
    // The file is held for 2500 ms, too long for WriteLog to wait, so the line is dropped. The
    // next write, made after the holder lets go, succeeds.
    test::OtherWriter other(LogPath("2024-3-5.log"), 2500ms);
    WriteLog("lost");
  }
  WriteLog("written");
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")),
            "[2024-3-5 14:07:08] written\r\n");
}

// A clock that fails inside the log writer.
class FailingClock : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  DateTime Now() override { throw std::runtime_error("no clock"); }
};

TEST_F(ActivityLogTest, WritingNeverRaises) {
  FailingClock failing(env_);
  ScopedEnv scoped(failing);
  // The exception from the clock stays inside WriteLog, and nothing is written, so reading the
  // file yields an empty text.
  EXPECT_NO_THROW(WriteLog("lost"));
  EXPECT_EQ(test::ReadFileBytes(LogPath("2024-3-5.log")), "");
}

}  // namespace
}  // namespace bv
