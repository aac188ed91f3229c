/*
 * Tests the backup status report built from jdbak.ini and the activity log. ReadBackupStatus gives
 * each configured pair a state, its last job and last start, and gives the whole a next due time,
 * an overdue flag and findings; StatusExitCode, StatusJson and StatusLines present the result. The
 * fixture writes the ini and the daily log files in stored-text form under a temporary program
 * folder whose clock stands at 2024-3-5 14:07:08. Pictures recorded with RecordServiceFormats
 * decide how the log's stamps are read.
 */
#include "service/log/backup_status.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/text.h"
#include "service/mirror/file_copy.h"
#include "tests/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace bv {
namespace {

// The service's clock stands at 2024-3-5 14:07:08, pictures yyyy-M-d and
// H:mm:ss; jdbak.ini names one pair, /src into /target of the temporary
// folder, backed up at 02:30 each day.
class BackupStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder that only its owner can change, as the service wants.
    test::TakeBack(dir_.path());
    source_ = dir_ / "src";
    MakeFolderChain(source_);
  }

  // One pair with a daily time of 02:30:00 is written; extra lands inside [bak_config], before
  // [bak_dir].
  void Config(const std::string& lastdate, const std::string& extra = "") {
    test::WriteFileBytes(dir_ / "jdbak.ini",
                         test::StoredText("[bak_config]\r\nlastdate=" + lastdate +
                                          "\r\ntime=02:30:00\r\n" + extra +
                                          "[bak_dir]\r\ndir1=" + source_ +
                                          "\r\nto_dir1=" + (dir_ / "target") + "\r\n"));
  }

  void Log(const std::string& day, const std::string& lines) {
    MakeFolderChain(dir_ / "Log");
    const std::string path = dir_ / ("Log/" + day + ".log");
    // New lines are appended to what the day's file already holds, so several calls for one day
    // accumulate.
    test::WriteFileBytes(path, test::ReadFileBytes(path) + test::StoredText(lines));
  }

  // The start line names the source without a separator, while summaries and failures add it, as
  // the service writes them.
  std::string Start(const std::string& stamp) {
    return "[" + stamp + "] 开始备份目录：[" + source_ + "]\r\n";
  }
  std::string Summary(const std::string& stamp, int failures) {
    return "[" + stamp + "] 目录[" + source_ + kPathSeparator +
           "]备份统计:检查文件4个,复制文件3个,共120字节,失败" + std::to_string(failures) +
           "个,跳过文件夹链接0个,用时1.5秒\r\n";
  }
  std::string Failure(const std::string& stamp, const std::string& name) {
    return "[" + stamp + "] " + source_ + kPathSeparator + name +
           " 备份失败,原因:拒绝访问。\r\n";
  }

  test::TempDir dir_;
  test::FakeEnv env_{dir_.path()};
  ScopedEnv scoped_{env_};
  std::string source_;
};

TEST_F(BackupStatusTest, EachStateWithItsExitCode) {
  const struct {
    const char* what;
    std::string lastdate;
    // Log files by day.
    std::vector<std::pair<std::string, std::string>> logs;
    PairState state;
    int exit_code;
  } cases[] = {
      {"clean",
       "2024-3-5",
       {{"2024-3-5", Start("2024-3-5 2:30:00") + Summary("2024-3-5 2:30:02", 0)}},
       PairState::kClean,
       0},
      {"failures",
       "2024-3-5",
       {{"2024-3-5", Start("2024-3-5 2:30:00") + Failure("2024-3-5 2:30:01", "a") +
                         Summary("2024-3-5 2:30:02", 1)}},
       PairState::kFailures,
       1},
      {"never ran", "2004-1-1", {}, PairState::kNever, 2},
      {"a start without its summary is no backup yet",
       "2024-3-5",
       {{"2024-3-5", Start("2024-3-5 2:30:00")}},
       PairState::kNever,
       2},
      {"overdue: due yesterday at 02:30",
       "2024-3-3",
       {{"2024-3-3", Start("2024-3-3 2:30:00") + Summary("2024-3-3 2:30:02", 0)}},
       PairState::kOverdue,
       2},
      {"overdue beats failures",
       "2024-3-3",
       {{"2024-3-3", Start("2024-3-3 2:30:00") + Summary("2024-3-3 2:30:02", 3)}},
       PairState::kOverdue,
       2},
      {"not overdue while the due backup runs",
       "2024-3-3",
       {{"2024-3-3", Start("2024-3-3 2:30:00") + Summary("2024-3-3 2:30:02", 0)},
        {"2024-3-5", Start("2024-3-5 14:00:00")}},
       PairState::kClean,
       0},
  };
  for (const auto& c : cases) {
    // The Log folder is cleared and the ini rewritten for each case, so no case sees an earlier
    // case's lines.
    test::RemoveTree(dir_ / "Log");
    Config(c.lastdate);
    for (const auto& [day, lines] : c.logs) Log(day, lines);
    const BackupStatus status = ReadBackupStatus(env_.Now());
    ASSERT_EQ(status.pairs.size(), 1u) << c.what;
    EXPECT_EQ(status.pairs[0].state, c.state) << c.what;
    // Clean gives 0 and failures give 1; never run, overdue, refused or no pair at all give 2.
    // Overdue outranks failures, and a start without its summary is no finished backup.
    EXPECT_EQ(StatusExitCode(status), c.exit_code) << c.what;
  }
}

TEST_F(BackupStatusTest, TheLastBackupItsFailuresAndTheNextDue) {
  Config("2024-3-5");
  Log("2024-3-4", Start("2024-3-4 2:30:00") + Summary("2024-3-4 2:30:01", 0));
  Log("2024-3-5", Start("2024-3-5 2:30:00") + Failure("2024-3-5 2:30:01", "a.doc") +
                      Summary("2024-3-5 2:30:02", 1));
  const BackupStatus status = ReadBackupStatus(env_.Now());
  ASSERT_EQ(status.pairs.size(), 1u);
  const PairStatus& pair = status.pairs[0];
  ASSERT_TRUE(pair.last);
  EXPECT_EQ(pair.last->files_examined, 4);
  EXPECT_EQ(pair.last->first_failures,
            std::vector<std::string>{source_ + kPathSeparator +
                                     "a.doc 备份失败,原因:拒绝访问。"});
  // last_start comes from the 3-5 start line, the later of two days. With lastdate today, the next
  // due time is 02:30 tomorrow.
  EXPECT_EQ(pair.last_start, (DateTime{2024, 3, 5, 2, 30, 0}));
  EXPECT_EQ(status.next_due, (DateTime{2024, 3, 6, 2, 30, 0}));
  EXPECT_FALSE(status.overdue);
  const std::string json = StatusJson(status);
  EXPECT_NE(json.find("\"state\":\"failures\""), std::string::npos) << json;
  // JSON stamps are zero-padded ISO forms, while the log writes 2024-3-5 2:30:00.
  EXPECT_NE(json.find("\"last_start\":\"2024-03-05T02:30:00\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"next_due\":\"2024-03-06T02:30:00\""), std::string::npos) << json;
  const auto lines = StatusLines(status, env_.Now());
  ASSERT_FALSE(lines.empty());
  // The last status line is the first failure, indented by four spaces.
  EXPECT_EQ(lines.back().text, "    " + pair.last->first_failures[0]);
}

TEST_F(BackupStatusTest, FindingsOfThePresentRunOnly) {
  Config("2024-3-5");
  Log("2024-3-5",
      "[2024-3-5 1:00:00] "
      "无法识别计划时间time=[noon](应为02:30或02:30:00),不执行计划备份\r\n"
      "[2024-3-5 2:00:00] Nobrel单机版 V1.0 tel 5550199. 服务启动!\r\n"
      "[2024-3-5 2:00:01] 上次备份日期[2099-1-1]晚于今天[2024-3-5],按到期处理\r\n");
  const BackupStatus status = ReadBackupStatus(env_.Now());
  // Only lines after the latest service start count. The schedule finding at 1:00 comes before the
  // start at 2:00 and is left out, while the date finding after it is kept without its stamp.
  EXPECT_EQ(status.findings, std::vector<std::string>{
                                 "上次备份日期[2099-1-1]晚于今天[2024-3-5],按到期处理"});
}

TEST_F(BackupStatusTest, NoPairIsExitCodeTwo) {
  test::WriteFileBytes(dir_ / "jdbak.ini", "[bak_config]\r\nlastdate=2024-3-5\r\n");
  // An ini with no [bak_dir] names no pair, which gives exit code 2.
  EXPECT_EQ(StatusExitCode(ReadBackupStatus(env_.Now())), 2);
}

TEST_F(BackupStatusTest, ThePicturesTheServiceRecordedReadItsLog) {
  // A service whose dates read day first, with dots and blanks, and whose
  // hours carry a designator; the reader's own are year first.
  Config("5. 3. 2024.");
  Log("5-3-2024", "[5. 3. 2024. 2:30:00 PM] 开始备份目录：[" + source_ + "]\r\n" +
                      Summary("5. 3. 2024. 2:30:05 PM", 0));
  RecordServiceFormats(LocaleFormats{"d. M. yyyy.", "h:mm:ss tt", ":"});
  env_.SetNow(DateTime{2024, 3, 5, 15, 0, 0});
  const BackupStatus status = ReadBackupStatus(env_.Now());
  ASSERT_EQ(status.pairs.size(), 1u);
  // The reader's clock stands at 15:00. The 2:30 PM stamp reads as 14:30 only through the recorded
  // day-first pictures, and lastdate in the same picture is today, so the next backup is due 3-6
  // 02:30.
  EXPECT_EQ(status.pairs[0].last_start, (DateTime{2024, 3, 5, 14, 30, 0}));
  EXPECT_EQ(status.next_due, (DateTime{2024, 3, 6, 2, 30, 0}));
  EXPECT_EQ(status.pairs[0].state, PairState::kClean);
}

TEST_F(BackupStatusTest, TheServicesPicturesStayRecordedWhenTheReadersDiffer) {
  MakeFolderChain(dir_ / "Log");
  RecordServiceFormats(env_.Formats());
  env_.SetFormats(LocaleFormats{"d/M/yyyy", "h:mm:ss tt", "."});
  const LocaleFormats read = ServiceFormats();
  EXPECT_EQ(read.short_date, "yyyy-M-d");
  EXPECT_EQ(read.long_time, "H:mm:ss");
  // The values read back are the pictures recorded before, not the reader's new ones.
  EXPECT_EQ(read.time_separator, ":");
}

#ifndef _WIN32
TEST_F(BackupStatusTest, AJdbakIniOthersCanChangeIsRefused) {
  Config("2024-3-5");
  Log("2024-3-5", Start("2024-3-5 2:30:00") + Summary("2024-3-5 2:30:02", 0));
  // Mode 0666 lets any user write the ini. The pair is then refused with a stated reason, and the
  // exit code is 2 although the log shows a clean backup.
  chmod((dir_ / "jdbak.ini").c_str(), 0666);
  const BackupStatus status = ReadBackupStatus(env_.Now());
  ASSERT_EQ(status.pairs.size(), 1u);
  EXPECT_EQ(status.pairs[0].state, PairState::kRefused);
  EXPECT_FALSE(status.refusal.empty());
  EXPECT_EQ(StatusExitCode(status), 2);
}
#endif

}  // namespace
}  // namespace bv
