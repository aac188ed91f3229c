/*
 * Tests reading backup jobs back out of the activity log. ParseLogText turns summary lines into
 * job records, each with its pair's start stamp and first failure lines. LastJobOf picks a
 * configured folder's latest job, and ReadLogStamp reads a stamp with given date and time
 * pictures. RecentBackups turns jobs into per-backup bars over a window of days, and
 * ReadRecentJobs reads a folder's daily log files in the log's encoding. Helpers build each line
 * exactly as the service writes it, so tests name their inputs by stamp and counts.
 */
#include "service/log/backup_history.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// A folder text on this platform, ending with its separator.
std::string Folder(std::string_view relative) {
  // A folder starts at "/" on POSIX and at "C:\" on Windows, and it ends with the separator as
  // summary lines name folders; for example, "docs" gives "/docs/" on Linux.
  return (kPathSeparator == '/' ? "/" : "C:\\") + test::NativePath(relative) +
         kPathSeparator;
}

// The skipped-link count is always 0 here, and the seconds stay text, such as "2.0".
std::string Summary(const std::string& stamp, const std::string& folder, int examined,
                    int copied, int bytes, int failed, const std::string& seconds) {
  return "[" + stamp + "] 目录[" + folder + "]备份统计:检查文件" +
         std::to_string(examined) + "个,复制文件" + std::to_string(copied) + "个,共" +
         std::to_string(bytes) + "字节,失败" + std::to_string(failed) +
         "个,跳过文件夹链接0个,用时" + seconds + "秒\r\n";
}

// A start line names the folder as configured, which may or may not end with a separator.
std::string Start(const std::string& stamp, const std::string& configured) {
  return "[" + stamp + "] 开始备份目录：[" + configured + "]\r\n";
}

TEST(BackupHistoryTest, SummariesWithTheirStartsAndFailures) {
  const std::string docs = Folder("docs"), photos = Folder("photos");
  // Two jobs of one backup run side by side; their lines interleave.
  const std::string log =
      "[2026-12-13 2:30:00] Brisvane 1.0 启动\r\n" +
      Start("2026-12-13 2:30:00", docs.substr(0, docs.size() - 1)) +
      Start("2026-12-13 2:30:00", photos) + "[2026-12-13 2:30:01] " + photos +
      "a.jpg 备份失败,原因:拒绝访问。\r\n" + "[2026-12-13 2:30:01] " + docs +
      "x.doc 备份失败,原因:另一个程序正在使用此文件。\r\n" + "[2026-12-13 2:30:01] " +
      photos + "b.jpg 备份失败,原因:拒绝访问。\r\n" + "[2026-12-13 2:30:02] 目录[" +
      docs + "]备份完成!\r\n" +
      Summary("2026-12-13 2:30:02", docs, 5, 4, 6005, 1, "2.0") +
      "[2026-12-13 2:30:03] " + photos + "c.jpg 备份失败,原因:拒绝访问。\r\n" +
      "[2026-12-13 2:30:03] " + photos + "d.jpg 备份失败,原因:拒绝访问。\r\n" +
      Summary("2026-12-13 2:30:04", photos, 10, 0, 0, 4, "3.5") +
      "a line of another program\r\n" + "[truncated";
  // The program-start line, the failure lines, the completion line, the foreign line and the torn
  // "[truncated" are skipped as jobs. The two summaries give two jobs in summary order, docs
  // first.
  const std::vector<JobRecord> jobs = ParseLogText(log);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].source, docs);
  // started comes from the pair's start line at 2:30:00, not from the summary at 2:30:02, even
  // though the start text lacks the trailing separator.
  EXPECT_EQ(jobs[0].started, "2026-12-13 2:30:00");
  EXPECT_EQ(jobs[0].files_examined, 5);
  EXPECT_EQ(jobs[0].files_copied, 4);
  EXPECT_EQ(jobs[0].bytes_copied, 6005);
  EXPECT_EQ(jobs[0].failures, 1);
  EXPECT_EQ(jobs[0].duration, "2.0");
  // Only the docs failure line is attached. The photos failures written between the docs start and
  // the docs summary go to photos, so lines are matched by folder, not by position, and their
  // stamps are stripped.
  EXPECT_EQ(
      jobs[0].first_failures,
      std::vector<std::string>{docs + "x.doc 备份失败,原因:另一个程序正在使用此文件。"});
  EXPECT_EQ(jobs[1].source, photos);
  // The count of 4 comes from the summary, while the lines kept stop at three: a, b and c, but not
  // d.
  EXPECT_EQ(jobs[1].failures, 4);
  // Only the first few are kept.
  EXPECT_EQ(jobs[1].first_failures,
            (std::vector<std::string>{photos + "a.jpg 备份失败,原因:拒绝访问。",
                                      photos + "b.jpg 备份失败,原因:拒绝访问。",
                                      photos + "c.jpg 备份失败,原因:拒绝访问。"}));
}

TEST(BackupHistoryTest, LinesThatAreNotSummariesAreNoJobs) {
  const std::string docs = Folder("docs");
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"no stamp", "目录[" + docs +
                       "]备份统计:检查文件1个,复制文件1个,共1字节,失败0个,"
                       "跳过文件夹链接0个,用时0.1秒"},
      {"a field missing",
       "[d t] 目录[" + docs +
           "]备份统计:检查文件1个,复制文件1个,失败0个,跳过文件夹链接0个,用时0.1秒"},
      {"not a number", "[d t] 目录[" + docs +
                           "]备份统计:检查文件x个,复制文件1个,共1字节,失败0个,"
                           "跳过文件夹链接0个,用时0.1秒"},
      {"no unit",
       "[d t] 目录[" + docs +
           "]备份统计:检查文件1个,复制文件1个,共1字节,失败0个,跳过文件夹链接0个,用时0.1"},
      {"completion line", "[d t] 目录[" + docs + "]备份完成!"},
      {"empty", ""},
  };
  // A summary counts only with its stamp, every field, numeric counts and the 秒 unit. Anything
  // short of that yields no job rather than a partial one.
  for (const auto& c : cases) EXPECT_TRUE(ParseLogText(c.line).empty()) << c.what;
}

TEST(BackupHistoryTest, ASummaryWithoutItsStartLineIsDatedByItself) {
  const std::string docs = Folder("docs");
  // Unix line ends and a source holding "]" are read as well.
  std::string log = Summary("2026-12-1 0:00:05", Folder("a]b"), 1, 1, 1, 0, "0.0");
  log.replace(log.size() - 2, 2, "\n");
  const auto jobs = ParseLogText(log);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].source, Folder("a]b"));
  // With no start line, started falls back to the summary's own stamp.
  EXPECT_EQ(jobs[0].started, "2026-12-1 0:00:05");
  LocaleFormats formats{"yyyy-M-d", "H:mm:ss", ":"};
  // Read with the yyyy-M-d and H:mm:ss pictures, the stamp text gives 2026-12-1 0:00:05.
  EXPECT_EQ(ReadLogStamp(jobs[0].started, formats, DateTime{2026, 12, 13}),
            (DateTime{2026, 12, 1, 0, 0, 5}));
}

TEST(BackupHistoryTest, LastJobOfAConfiguredFolder) {
  const std::string docs = Folder("docs");
  const std::string log =
      Summary("2026-12-1 1:00:00", docs, 1, 1, 1, 0, "0.1") +
      Summary("2026-12-1 1:00:00", Folder("other"), 1, 1, 1, 0, "0.1") +
      Summary("2026-12-2 1:00:00", docs, 2, 2, 2, 0, "0.1");
  const auto jobs = ParseLogText(log);
  const std::string configured = docs.substr(0, docs.size() - 1);
  // The folder is passed without its trailing separator yet matches the summaries' folder. Of the
  // two docs jobs, the later one, with 2 copied, is returned.
  ASSERT_NE(LastJobOf(jobs, configured), nullptr);
  EXPECT_EQ(LastJobOf(jobs, configured)->files_copied, 2);
  // A folder with no job gives nullptr.
  EXPECT_EQ(LastJobOf(jobs, Folder("never")), nullptr);
}

TEST(BackupHistoryTest, APairNamedOutsideTheCodePageMatchesItsNameAsTheLogStoresIt) {
  // On Windows the log stores the emoji as '?'; elsewhere the name as it is.
  const std::string folder = Folder("b😀x");
  // The summary is passed through the stored form and back, so on Windows the emoji arrives as
  // '?'. The configured name with the emoji still matches it, while the name with the character
  // simply removed does not.
  const auto jobs = ParseLogText(test::FromStoredText(
      test::StoredText(Summary("2026-12-1 1:00:00", folder, 1, 1, 1, 0, "0.1"))));
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_NE(LastJobOf(jobs, folder.substr(0, folder.size() - 1)), nullptr);
  EXPECT_EQ(LastJobOf(jobs, Folder("bx")), nullptr);
}

TEST(BackupHistoryTest, StampsInTheServicesPictures) {
  const DateTime today{2026, 12, 13};
  const struct {
    const char* short_date;
    const char* long_time;
    const char* stamp;
    std::optional<DateTime> read;
  } cases[] = {
      {"yyyy-M-d", "H:mm:ss", "2026-12-1 0:00:05", DateTime{2026, 12, 1, 0, 0, 5}},
      {"yyyy/M/d", "HH:mm:ss", "2026/3/5 14:07:08", DateTime{2026, 3, 5, 14, 7, 8}},
      // Blanks and dots in the date, as Hungarian settings have them.
      {"yyyy. MM. dd.", "H:mm:ss", "2026. 03. 05. 2:30:00",
       DateTime{2026, 3, 5, 2, 30, 0}},
      {"d. M. yyyy", "H:mm:ss", "5. 3. 2026 23:59:59", DateTime{2026, 3, 5, 23, 59, 59}},
      // Hours of twelve with their designator.
      {"M/d/yyyy", "h:mm:ss tt", "3/5/2026 2:30:00 PM", DateTime{2026, 3, 5, 14, 30, 0}},
      {"M/d/yyyy", "h:mm:ss tt", "3/5/2026 12:05:00 AM", DateTime{2026, 3, 5, 0, 5, 0}},
      {"M/d/yyyy", "h:mm:ss tt", "3/5/2026 12:05:00 PM", DateTime{2026, 3, 5, 12, 5, 0}},
      {"yyyy-M-d", "H:mm:ss", "2026-12-1", std::nullopt},
      {"yyyy-M-d", "H:mm:ss", "2026-12-1 25:00:00", std::nullopt},
      {"yyyy-M-d", "H:mm:ss", "yesterday 1:00:00", std::nullopt},
  };
  // Twelve-hour stamps map 12 AM to hour 0, 12 PM to 12 and 2:30 PM to 14. A stamp lacking its
  // time, holding hour 25 or holding a word for its date reads as nullopt.
  for (const auto& c : cases) {
    const LocaleFormats formats{c.short_date, c.long_time, ":"};
    EXPECT_EQ(ReadLogStamp(c.stamp, formats, today), c.read) << c.stamp;
  }
}

TEST(BackupHistoryTest, RecentBackupsOneBarPerBackup) {
  LocaleFormats formats;
  formats.short_date = "yyyy-M-d";
  formats.long_time = "H:mm:ss";
  formats.time_separator = ":";
  const DateTime today{2026, 12, 13, 9, 0, 0};
  const std::string a = Folder("a"), b = Folder("b");
  const std::string log =
      Summary("2026-11-13 1:00:00", a, 1, 50, 1, 0, "0.1") +  // 30 days ago: out
      Summary("2026-11-14 1:00:00", a, 1, 7, 1, 0, "0.1") +   // 29 days ago
      Start("2026-12-12 1:00:00", a) + Start("2026-12-12 1:00:00", b) +
      Summary("2026-12-12 1:00:01", a, 1, 2, 1, 0, "0.1") +
      Summary("2026-12-12 1:00:02", b, 1, 3, 1, 1, "0.1") +
      Summary("2026-12-12 5:00:00", a, 1, 4, 1, 0, "0.1") +
      Summary("12/13/2026 1:00:00", a, 1, 4, 1, 0, "0.1") +  // another format: left out
      Summary("2026-12-14 1:00:00", a, 1, 4, 1, 0, "0.1");   // tomorrow: left out
  // Today is 12-13, so 11-13 lies 30 days back and falls outside the window, while 11-14 lies 29
  // back and is kept. The a and b summaries share the start 1:00:00 and form one bar: 2 + 3 = 5
  // copied, failed because b had 1. The 5:00 summary, with no start line, is a bar of its own with
  // 4.
  const auto bars = RecentBackups(ParseLogText(log), formats, today, 30);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].days_ago, 29);
  EXPECT_EQ(bars[0].files_copied, 7);
  EXPECT_FALSE(bars[0].failed);
  EXPECT_EQ(bars[1].days_ago, 1);
  EXPECT_EQ(bars[1].files_copied, 5);
  EXPECT_TRUE(bars[1].failed);
  EXPECT_EQ(bars[2].files_copied, 4);
  EXPECT_FALSE(bars[2].failed);
}

TEST(BackupHistoryTest, RecentJobsReadFromTheLogFolderInTheLogsEncoding) {
  test::TempDir dir;
  // A Chinese folder name shows that the files are converted from the stored form before parsing.
  const std::string a = Folder("文档");
  test::WriteFileBytes(
      dir / "2026-12-12.log",
      test::StoredText(Summary("2026-12-12 1:00:00", a, 1, 1, 1, 0, "0.1")));
  test::WriteFileBytes(
      dir / "2026-12-13.log",
      test::StoredText(Summary("2026-12-13 1:00:00", a, 1, 2, 1, 0, "0.1")));
  test::WriteFileBytes(
      dir / "2026-10-1.log",
      test::StoredText(Summary("2026-10-1 1:00:00", a, 1, 3, 1, 0, "0.1")));
  test::WriteFileBytes(dir / "notes.txt", "x");
  test::SetFileTimeLocal(dir / "2026-12-12.log", 2026, 12, 12, 1, 0, 2);
  test::SetFileTimeLocal(dir / "2026-12-13.log", 2026, 12, 13, 1, 0, 2);
  test::SetFileTimeLocal(dir / "2026-10-1.log", 2026, 10, 1, 1, 0, 2);
  // The October file, 73 days before 12-13, falls outside the 30 days, and notes.txt is no log.
  // Two jobs remain, the older first.
  const auto jobs = ReadRecentJobs(dir.path(), DateTime{2026, 12, 13, 9}, 30);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].files_copied, 1);
  EXPECT_EQ(jobs[1].files_copied, 2);
  EXPECT_EQ(jobs[1].source, a);
  // A folder that does not exist gives no jobs rather than an error.
  EXPECT_TRUE(ReadRecentJobs(dir / "missing/", DateTime{2026, 12, 13}, 30).empty());
}

}  // namespace
}  // namespace bv
