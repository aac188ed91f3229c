/*
 * Drives BackupScheduler::Tick against a fake clock and a jdbak.ini in a temporary program folder.
 * Each test then checks what the ticks left behind: the ini's lastdate and now_bak keys, the log
 * of the backup day under Log/, the warnings FakeEnv collected, the backup state file and the
 * copied files. Jobs run on threads of their own, so a test ticks to start them, waits with
 * WaitForJobs or env_.WaitForThreads, and ticks again (Settle) so the scheduler sees the ended
 * jobs and records lastdate. Assigning a fresh BackupScheduler to scheduler_ models a restarted
 * service; the ini and state file outlive it.
 */
#include "service/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// 2024-03-05 14:07:08.000, a Tuesday afternoon. Most cases put the scheduled time at 14:07:00, so
// kNow lies inside that minute, and the default log name "2024-3-5" is kNow in the yyyy-M-d short
// date format.
const DateTime kNow{2024, 3, 5, 14, 7, 8, 0};

// A program folder with jdbak.ini, a clock standing at kNow and two small
// source trees; the log of the backup day is read back from Log/.
class SchedulerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: temp_ exists before env_ and config_ take paths inside
  // it. Reordering the fields would hand them paths of a folder not yet made.
  SchedulerTest()
      : env_(temp_ / "prog/"), scoped_(env_), config_(temp_ / "prog/jdbak.ini") {
    test::TakeBack(temp_.path());
    test::MakeFolders(temp_ / "prog");
    test::MakeFolders(temp_ / "src/a");
    test::MakeFolders(temp_ / "src/b");
    // Each source tree holds one small file, so a finished pair shows up as dst/a/one.txt or
    // dst/b/two.txt.
    test::WriteFileBytes(temp_ / "src/a/one.txt", "one");
    test::WriteFileBytes(temp_ / "src/b/two.txt", "two");
    env_.SetNow(kNow);
    SetLogDate("start");
  }
  // A job may still read jdbak.ini or beep after its last line; it has to be
  // done before the folder and the Env it uses go away.
  ~SchedulerTest() override { env_.WaitForThreads(); }

  // test::StoredText turns the plain string into the file's stored form; Ini and Log undo that
  // with FromStoredText. Tests can therefore write and compare ordinary std::string text.
  void WriteIni(const std::string& text) {
    test::WriteFileBytes(config_.path(), test::StoredText(text));
  }
  // The raw file is returned, not parsed, so a test can count how many lines of a key are left.
  std::string Ini() { return test::FromStoredText(test::ReadFileBytes(config_.path())); }

  // Only sets the clock and ticks once; jobs it starts may still be running when it returns.
  void Tick(const DateTime& now) {
    env_.SetNow(now);
    scheduler_.Tick(config_);
  }
  // Lets every job end, then ticks, which records the backups that ended.
  void Settle(const DateTime& now) {
    // Waiting first guarantees the tick sees every job as ended. Without it, the tick could come
    // before the threads finish and lastdate would stay unrecorded, as the checks after
    // WaitForJobs in the first test show.
    env_.WaitForThreads();
    Tick(now);
  }
  // Whether one tick of a scheduler that has started nothing yet starts a
  // backup.
  bool StartsABackup(const DateTime& now) {
    env_.WaitForThreads();
    // An unfinished mark left by an earlier case would make this tick rerun that backup whatever
    // the new ini says, as ABackupCutOffRunsAgain shows.
    test::RemoveTree(BackupStatePath());  // what an earlier case left unrecorded
    // A fresh scheduler has seen no minute yet, so an earlier case's tick cannot stop this one
    // from starting.
    scheduler_ = BackupScheduler();
    Tick(now);
    // Read right after the tick, before any job can have ended.
    return scheduler_.Running();
  }
  std::string StateMark() {
    // The [backup] unfinished key of the state file. Tests expect it to hold the backup's date
    // while that backup is not yet recorded, and to be empty once it is.
    return ProfileReadString(BackupStatePath(), "backup", "unfinished", "");
  }

  // The default name matches kNow under the yyyy-M-d format; pass another day for backups whose
  // clock stands elsewhere.
  std::string Log(const std::string& date = "2024-3-5") {
    return test::FromStoredText(
        test::ReadFileBytes(temp_ / ("prog/Log/" + date + ".log")));
  }

  static int Count(const std::string& text, const std::string& what) {
    // Each search restarts one character after the previous hit, so overlapping hits count: "aa"
    // is found twice in "aaa".
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  // Jobs run on threads of their own; wait until `jobs` completion lines are in.
  void WaitForJobs(int jobs) {
    // Polls at most 500 times, 10 ms apart, about five seconds in all. The assert then checks the
    // exact count, so extra completion lines fail too. A fatal gtest failure here returns only
    // from WaitForJobs; the calling test goes on.
    for (int i = 0; i < 500 && Count(Log(), "]备份完成!") < jobs; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Count(Log(), "]备份完成!"), jobs) << Log();
  }

  std::string Pairs() {
    // Two pairs, both mirrored into dst. Each mirror is named after its source's last folder, so
    // they land in dst/a and dst/b without meeting.
    return "[bak_dir]\ndir1=" + (temp_ / "src/a") + "\nto_dir1=" + (temp_ / "dst") +
           "\ndir2=" + (temp_ / "src/b") + "\nto_dir2=" + (temp_ / "dst") + "\n";
  }

  // Declared first, so it is destroyed last, after the destructor body has waited for the jobs.
  test::TempDir temp_;
  test::FakeEnv env_;
  ScopedEnv scoped_;
  IniFile config_;
  // Tests assign BackupScheduler() to it to forget what a running process had remembered.
  BackupScheduler scheduler_;
};

TEST_F(SchedulerTest, OnlyTheFirstTickOfTheMinuteBacksUpWhenIntervalIsPositive) {
  // lastdate yesterday and interval 1 make today due; the scheduled time is 14:07:00.
  WriteIni("[bak_config]\nlastdate=2024-3-4\ninterval=1\ntime=14:07:00\n" + Pairs());
  // One second before the minute: nothing starts and lastdate is unchanged.
  Tick({2024, 3, 5, 14, 6, 59});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-4");
  Tick(kNow);
  // A second tick inside the same minute must not start a second backup. The two completion lines
  // awaited next are one backup of two pairs.
  Tick({2024, 3, 5, 14, 7, 9});
  WaitForJobs(2);
  // Recorded once its jobs have ended.
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-4");
  Settle({2024, 3, 5, 14, 7, 10});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  EXPECT_EQ(Count(Log(), "开始备份目录：["), 2);
  EXPECT_TRUE(FileExists(temp_ / "dst/a/one.txt"));
  EXPECT_TRUE(FileExists(temp_ / "dst/b/two.txt"));
}

TEST_F(SchedulerTest, IntervalZeroBacksUpOnceInTheMinuteWhateverLastdateSays) {
  // lastdate is already today, yet interval 0 still backs up at the minute.
  WriteIni("[bak_config]\nlastdate=2024-3-5\ninterval=0\ntime=14:07:00\n" + Pairs());
  Tick({2024, 3, 5, 14, 7, 0});
  Tick({2024, 3, 5, 14, 7, 1});
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 2});
  // Even after the backup is recorded, a later tick in the same minute starts nothing more: two
  // start lines means one backup.
  Tick({2024, 3, 5, 14, 7, 59});
  env_.WaitForThreads();
  EXPECT_EQ(Count(Log(), "开始备份目录：["), 2);
}

TEST_F(SchedulerTest, DaysAreCountedAgainstTheInterval) {
  // Due means lastdate plus interval days is today or earlier, counted against kNow (2024-3-5).
  // For example, 2024-2-27 + 7 = 2024-3-5 is due, and 2024-2-28 + 7 = 2024-3-6 is not.
  struct Case {
    const char* lastdate;
    const char* interval;
    bool due;
  } cases[] = {
      {"2024-2-27", "7", true},   // seven days back: due
      {"2024-2-28", "7", false},  // six days back
      {"2024-3-5", "0", true},
      {"2024-3-6", "0", true},  // no backup can have happened in the future
      {"2024-3-6", "1", true},
      {"2024-3-4", "", true},  // no interval: every day
      {"2024-3-3", "2 days", true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh ini and log date; StartsABackup also clears the state file and
    // the scheduler.
    SetLogDate("start");
    WriteIni(std::string("[bak_config]\nlastdate=") + c.lastdate +
             "\ninterval=" + c.interval + "\ntime=14:07:00\n" + Pairs());
    EXPECT_EQ(StartsABackup(kNow), c.due) << c.lastdate << " interval " << c.interval;
  }
}

TEST_F(SchedulerTest, TimeIsReadInItsObviousFormsAndAnyOtherIsReportedOnceADay) {
  // 08:30:41 lies inside the 08:30 minute, so a readable 08:30 time is due there.
  const DateTime at{2024, 3, 5, 8, 30, 41};
  struct Case {
    const char* time;
    bool due;
    bool readable;
  } cases[] = {
      {"08:30:00", true, true}, {"8:30:00", true, true},    {"08:30", true, true},
      {"8:30", true, true},     {"08:31:00", false, true},  {"08:30:30", false, false},
      {"8:3", false, false},    {"25:00:00", false, false}, {"08:60", false, false},
      {"", false, false},       {"at noon", false, false},  {"8:30:00:00", false, false},
  };
  for (const auto& c : cases) {
    const size_t warnings_before = env_.Warnings().size();
    // The report is once a day, so the log folder is cleared for each case's line to be counted
    // alone.
    test::RemoveTree(temp_ / "prog/Log");
    WriteIni(std::string("[bak_config]\nlastdate=2024-3-5\ninterval=0\ntime=") + c.time +
             "\n" + Pairs());
    EXPECT_EQ(StartsABackup(at), c.due) << c.time;
    // A second tick on the same scheduler shows that an unreadable time is reported only once, in
    // the log and among the warnings.
    Tick({2024, 3, 5, 8, 30, 42});
    const std::string line = std::string("无法识别计划时间time=[") + c.time +
                             "](应为02:30或02:30:00),不执行计划备份";
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), c.readable ? 0 : 1) << c.time;
    EXPECT_EQ(env_.Warnings().size() - warnings_before, c.readable ? 0u : 1u) << c.time;
  }
}

TEST_F(SchedulerTest, NowBakBacksUpOnceAndIsRemoved) {
  // A lastdate in 2030 would leave an ordinary schedule waiting; the order overrides it.
  WriteIni("[bak_config]\nlastdate=2030-1-1\ninterval=1\nnow_bak=1\n" + Pairs());
  Tick(kNow);
  // The order is removed at the tick that takes it, before its jobs end.
  EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "missing"), "missing");
  Tick({2024, 3, 5, 14, 7, 9});
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 10});
  // Recording overwrites the future lastdate with the day the backup ran.
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  EXPECT_EQ(Count(Log(), "开始备份目录：["), 2);
}

TEST_F(SchedulerTest, NowBakOtherThanOneIsIgnoredAndKept) {
  // Only the value 1 counts as an order. Here the ini has no time key and lastdate is today, so no
  // scheduled backup starts either.
  for (const char* value : {"0", "2", "yes", ""}) {
    WriteIni(std::string("[bak_config]\nlastdate=2024-3-5\nnow_bak=") + value + "\n" +
             Pairs());
    Tick(kNow);
    EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "missing"), value);
    EXPECT_FALSE(scheduler_.Running()) << value;
  }
}

TEST_F(SchedulerTest, ScheduledBackupAlsoRemovesPendingNowBak) {
  // The scheduled minute and a pending order fall on the same tick.
  WriteIni("[bak_config]\nlastdate=2024-3-4\ntime=14:07:00\nnow_bak=1\n" + Pairs());
  Tick(kNow);
  Tick({2024, 3, 5, 14, 7, 9});
  // The order is gone even though the scheduled run started the jobs, and the two start lines show
  // it did not add a second backup.
  EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "missing"), "missing");
  WaitForJobs(2);
  EXPECT_EQ(Count(Log(), "开始备份目录：["), 2);
}

TEST_F(SchedulerTest, PairListEndsAtTheFirstIncompletePair) {
  const std::string a = temp_ / "src/a", b = temp_ / "src/b", dst = temp_ / "dst";
  struct Case {
    std::string dirs;
    int jobs;
  } cases[] = {
      {"", 0},
      {"dir1=" + a + "\nto_dir1=\n", 0},
      {"dir1=" + a + "\nto_dir1=" + dst + "\ndir2=" + b + "\nto_dir2=" + dst +
           "\ndir4=" + a + "\nto_dir4=" + dst + "\n",
       2},
      {"dir1=" + a + "\nto_dir1=" + dst + "\ndir2=" + b + "\nto_dir2=\n", 1},
      {"dir1=" + a + "\nto_dir1=" + dst + "\nto_dir2=" + dst + "\ndir3=" + b +
           "\nto_dir3=" + dst + "\n",
       1},
  };
  for (const auto& c : cases) {
    test::RemoveTree(temp_ / "prog/Log");
    // Every case gives a now_bak order and no lastdate; the scheduler and the ini's timestamps
    // carry over from case to case.
    WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\n" + c.dirs);
    Tick(kNow);
    if (c.jobs > 0) WaitForJobs(c.jobs);
    // Same time as the tick; the wait inside Settle is what lets this tick record the ended jobs.
    Settle(kNow);
    // Without a pair the order waits, and nothing is recorded.
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", "none"),
              c.jobs > 0 ? "2024-3-5" : "none");
    EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "none"),
              c.jobs > 0 ? "none" : "1");
    EXPECT_EQ(Count(Log(), "开始备份目录：["), c.jobs) << c.dirs;
  }
}

TEST_F(SchedulerTest, StartLineShowsTheFolderAsWritten) {
  // Source written with a trailing separator and, in the ini, inside double quotes.
  const std::string written = temp_ / "src/a" + std::string(1, kPathSeparator);
  WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=\"" + written +
           "\"\nto_dir1=" + (temp_ / "dst") + "\n");
  Tick(kNow);
  WaitForJobs(1);
  // The start line shows the path without the quotes but keeps its trailing separator.
  EXPECT_NE(Log().find("] 开始备份目录：[" + written + "]\r\n"), std::string::npos)
      << Log();
}

TEST_F(SchedulerTest, WithoutAnyFileNothingIsWrittenAndTheMissingPairsAreSaidOnce) {
  // No jdbak.ini exists at all, and the ticks are at midnight.
  Tick({2024, 3, 5, 0, 0, 0});
  Settle({2024, 3, 5, 0, 0, 1});
  // Reading settings must not create the file.
  EXPECT_FALSE(FileExists(config_.path()));
  // Two ticks, yet the missing-pairs finding is logged once and warned once.
  EXPECT_EQ(Count(Log(), "没有可备份的目录对"), 1) << Log();
  EXPECT_EQ(env_.Warnings().size(), 1u);
}

TEST_F(SchedulerTest, MissingLastdateMeansTwoThousandFourUnderAnyDateFormat) {
  for (const char* picture : {"yyyy-M-d", "M/d/yyyy", "yyyy/M/d", "dd.MM.yyyy"}) {
    // FakeEnv's formats are switched per case; lastdate is both read and written in the short date
    // format.
    env_.SetFormats({picture, "H:mm:ss", ":"});
    WriteIni("[bak_config]\ntime=14:07:00\n" + Pairs());
    // A fresh scheduler for each format, so the previous case's backup of today does not count.
    scheduler_ = BackupScheduler();
    Tick(kNow);
    // Same time again; the wait inside Settle lets it record the jobs of the tick before.
    Settle(kNow);
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""),
              FormatShortDate(kNow, env_.Formats()))
        << picture;
  }
}

TEST_F(SchedulerTest, AnUnreadableLastdateIsDueAndReportedOnceADay) {
  // An empty value, dates in formats other than yyyy-M-d, and plain text.
  for (const char* value : {"", "2024/3/19", "19.03.2024", "yesterday"}) {
    test::RemoveTree(temp_ / "prog/Log");
    const size_t warnings_before = env_.Warnings().size();
    WriteIni(std::string("[bak_config]\nlastdate=") + value + "\ntime=14:07:00\n" +
             Pairs());
    scheduler_ = BackupScheduler();
    Tick(kNow);
    // A second tick in the minute neither reports the value again nor starts a second backup.
    Tick({2024, 3, 5, 14, 7, 9});
    WaitForJobs(2);
    Settle({2024, 3, 5, 14, 7, 10});
    // Written in the user's format, which the next tick reads.
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5") << value;
    const std::string line =
        std::string("无法识别上次备份日期[") + value + "](日期格式yyyy-M-d),按到期处理";
    // The report names the format it expected, yyyy-M-d, the current short date format.
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), 1) << Log();
    EXPECT_EQ(env_.Warnings().size(), warnings_before + 1) << value;
  }
}

TEST_F(SchedulerTest, NowBakBacksUpWhateverLastdateAndTimeSay) {
  // An unreadable lastdate and an unreadable time together; the order does not need either.
  WriteIni("[bak_config]\nlastdate=2024/3/19\ntime=25:00:00\nnow_bak=1\n" + Pairs());
  Tick(kNow);
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 9});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "missing"), "missing");
}

TEST_F(SchedulerTest, AnUnwritableIniStillBacksUpAndSaysLastdateWasNotRecorded) {
  WriteIni("[bak_config]\nlastdate=2024-3-1\nnow_bak=1\n" + Pairs());
  // The backup target is made before the ticks run unprivileged, so the jobs can write into it.
  test::MakeFolders(temp_ / "dst");
  test::HandOver(temp_ / "dst");
  test::HandOver(temp_ / "prog");
  // Only the ini is read-only; the program folder stays writable.
  test::MakeReadOnly(config_.path());
  test::RunUnprivileged([&] {
    Tick(kNow);
    WaitForJobs(2);
    Settle({2024, 3, 5, 14, 7, 9});
    // The order could not be removed: it starts nothing more.
    Tick({2024, 3, 5, 14, 7, 10});
    env_.WaitForThreads();
    EXPECT_EQ(config_.ReadText("bak_config", "now_bak", ""), "1");
    // Neither the order's removal nor the lastdate could be written.
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-1");
    EXPECT_EQ(Count(Log(), "开始备份目录"), 2) << Log();
    // One cannot-write line for the ini, though the order and the lastdate both failed to be
    // written.
    EXPECT_EQ(Count(Log(), "] 无法写入[" + config_.path() + "]"), 1) << Log();
    EXPECT_TRUE(FileExists(temp_ / "dst/a/one.txt"));
  });
}

TEST_F(SchedulerTest, ABackupWhosePairsCouldNotAllStartRunsAgain) {
  WriteIni("[bak_config]\nnow_bak=1\n" + Pairs());
  // FakeEnv is set to fail thread creation for every job.
  env_.SetFailThreads(true);
  for (const DateTime& now : {kNow, DateTime{2024, 3, 5, 14, 7, 9}}) {
    try {
      // Each tick is expected to throw, so the backup that could not start is tried again at the
      // next tick of the same minute.
      Tick(now);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // rfind with position 0 only matches at the start, so this checks that what() begins with
      // the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Thread creation error: ", 0), 0u)
          << e.what();
    }
  }
  // A backup that could not start all its pairs is not recorded.
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", "none"), "none");
  env_.SetFailThreads(false);
  // With threads working again, the third tick reruns the backup and logs the rerun line once.
  Tick({2024, 3, 5, 14, 7, 10});
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 11});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  EXPECT_EQ(Count(Log(), "] 上次备份[2024-3-5]未完成,重新备份\r\n"), 1) << Log();
  // The unfinished mark is cleared once the rerun is recorded.
  EXPECT_EQ(StateMark(), "");
}

// A service stopped while its jobs run leaves the mark and an old lastdate;
// the next one runs the backup again, and again if it is stopped as well.
TEST_F(SchedulerTest, ABackupCutOffRunsAgainAtTheNextStartWhateverCatchUpSays) {
  // interval 7 after lastdate 3-4 and a time of 02:30 leave no scheduled backup today; only the
  // order starts one.
  WriteIni("[bak_config]\nlastdate=2024-3-4\ninterval=7\ntime=02:30:00\nnow_bak=1\n" +
           Pairs());
  Tick(kNow);
  // The mark is set as soon as the jobs start.
  EXPECT_EQ(StateMark(), "2024-3-5");
  for (int start = 1; start <= 2; ++start) {
    // The earlier jobs have ended, but no tick of that scheduler recorded them.
    env_.WaitForThreads();
    scheduler_ = BackupScheduler();  // the process ended before its next tick
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-4");
    // Ticks at 15:01 and then 15:02; each fresh scheduler finds the mark and reruns the backup.
    Tick({2024, 3, 5, 15, start, 0});
    EXPECT_EQ(Count(Log(), "] 上次备份[2024-3-5]未完成,重新备份\r\n"), start) << Log();
  }
  // Three backups of two pairs: the order's and two reruns.
  WaitForJobs(6);
  Settle({2024, 3, 5, 15, 3, 0});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  EXPECT_EQ(StateMark(), "");
  // Recorded: the next start has nothing to repeat.
  scheduler_ = BackupScheduler();
  // The mark is cleared, and interval 7 leaves nothing due.
  Tick({2024, 3, 5, 15, 4, 0});
  EXPECT_FALSE(scheduler_.Running());
}

// What a backup of this process recorded is no reason to pass over a
// lastdate the user wrote afterwards.
TEST_F(SchedulerTest, ALastdateEditedAfterABackupCounts) {
  WriteIni("[bak_config]\nnow_bak=1\n" + Pairs());
  // The order's backup records 2024-3-5.
  Tick(kNow);
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 9});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  // The user then writes yesterday's date back, with a minute two minutes later.
  WriteIni("[bak_config]\nlastdate=2024-3-4\ntime=14:09:00\n" + Pairs());
  Tick({2024, 3, 5, 14, 9, 0});
  EXPECT_TRUE(scheduler_.Running());
  // Two backups of two pairs each.
  WaitForJobs(4);
}

TEST_F(SchedulerTest, LogDateMovesToTheDayOfTheBackup) {
  // The log date starts on an earlier day.
  SetLogDate("2024-3-1");
  WriteIni("[bak_config]\nlastdate=2024-3-1\nnow_bak=1\n" + Pairs());
  Tick(kNow);
  // Moved when the backup starts, not when its jobs end.
  EXPECT_EQ(LogDate(), "2024-3-5");
  WaitForJobs(2);
  // Jobs log only under the new day; nothing of theirs lands in the earlier day's log.
  EXPECT_EQ(Count(Log("2024-3-1"), "开始"), 0);
}

TEST_F(SchedulerTest, MissedIsAScheduledMinutePassedWithoutABackupSinceLastdate) {
  struct Case {
    // A case is missed when a scheduled minute came after the backup of lastdate and before now
    // without a backup. For example, lastdate 3-3 with interval 2 is due 3-5 at 02:00, which
    // passed before 14:07:08. With interval 2 and time 23:00 it is due later today, so it is not
    // missed yet.
    const char* lastdate;  // kNow is 2024-3-5 14:07:08
    const char* interval;
    const char* time;
    bool missed;
    // Extra warnings from a lastdate after today or an unreadable time. These come on top of the
    // missed warning and whatever catch_up is.
    int other_reports = 0;  // of a lastdate or time that cannot be used as it is
  } cases[] = {
      {"2024-3-4", "1", "14:06:00", true},   // today's minute is over
      {"2024-3-4", "1", "14:08:00", false},  // today's minute is still to come
      {"2024-3-3", "1", "23:00:00", true},   // yesterday's minute passed unused
      {"2024-3-4", "2", "02:00:00", false},  // the day has not come
      {"2024-3-3", "2", "23:00:00", false},  // due today, later on
      {"2024-3-3", "2", "02:00:00", true},
      {"2024-3-5", "0", "02:00:00", false},  // a backup ran today
      {"2024-3-4", "0", "02:00:00", true},
      {"2024-3-4", "0", "23:00:00", false},  // yesterday's backup may have been at 23:00
      {"2024-3-4", "-3", "02:00:00", true},
      {"2024-3-6", "1", "02:00:00", true, 1},  // lastdate in the future: due
      {"2024-3-6", "0", "02:00:00", true, 1},
      {"2024-3-4", "1", "2:00:00", true},
      {"2024-3-4", "1", "02:00", true},
      {"2024-3-4", "1", "02:00:30", false, 1},  // a time that cannot be read
      {"2024-3-4", "1", "24:00:00", false, 1},
      {nullptr, "1", "02:00:00", true},  // no lastdate: 2004
      {"2024-3-4", "1", nullptr, true},  // no time: midnight
  };
  for (const auto& c : cases) {
    // Each case runs with catch_up unset and with catch_up=1, each on a fresh scheduler, log
    // folder and log date.
    for (const bool catch_up : {false, true}) {
      // interval is never null in the table; lastdate and time may be, and are then left out of
      // the ini.
      std::string ini = "[bak_config]\ninterval=" + std::string(c.interval) + "\n";
      if (c.lastdate) ini += "lastdate=" + std::string(c.lastdate) + "\n";
      if (c.time) ini += "time=" + std::string(c.time) + "\n";
      if (catch_up) ini += "catch_up=1\n";
      WriteIni(ini + Pairs());
      test::RemoveTree(temp_ / "prog/Log");
      SetLogDate("start");
      scheduler_ = BackupScheduler();
      const size_t warnings_before = env_.Warnings().size();
      Tick(kNow);
      const std::string what = std::string(c.lastdate ? c.lastdate : "no lastdate") +
                               " interval " + c.interval + " time " +
                               (c.time ? c.time : "none") + (catch_up ? " catch_up" : "");
      // With catch_up a missed minute is caught up at once, with one catch-up line.
      EXPECT_EQ(Count(Log(), "补做错过的计划备份"), catch_up && c.missed ? 1 : 0) << what;
      // Without catch_up it is only reported, with one missed line and one warning; catch_up
      // itself adds no warning.
      EXPECT_EQ(env_.Warnings().size() - warnings_before,
                (!catch_up && c.missed ? 1u : 0u) + c.other_reports)
          << what;
      EXPECT_EQ(Count(Log(), "错过计划备份："), !catch_up && c.missed ? 1 : 0) << what;
      // A catch-up backup runs both pairs; anything else starts none.
      if (catch_up && c.missed) WaitForJobs(2);
      env_.WaitForThreads();
      EXPECT_EQ(Count(Log(), "开始备份目录"), catch_up && c.missed ? 2 : 0) << what;
    }
  }
}

TEST_F(SchedulerTest, CatchUpBacksUpAtOnceAndOnlyOnceWhenStartedHoursAfterTheMinute) {
  // lastdate 3-2 with interval 1 has left the 02:30 minutes of 3-3, 3-4 and 3-5 unused.
  WriteIni("[bak_config]\nlastdate=2024-3-2\ninterval=1\ntime=02:30:00\ncatch_up=1\n" +
           Pairs());
  // The catch-up starts at the first tick, 14:07:08, and moves the log date to today.
  Tick(kNow);
  EXPECT_EQ(LogDate(), "2024-3-5");
  // Later ticks the same day, up to one second before midnight, start nothing more.
  for (const DateTime& later :
       {DateTime{2024, 3, 5, 14, 7, 9}, DateTime{2024, 3, 5, 23, 59, 59}})
    Tick(later);
  WaitForJobs(2);
  Settle({2024, 3, 5, 23, 59, 59});
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  const std::string log = Log();
  EXPECT_EQ(Count(log, "开始备份目录：["), 2) << log;
  const std::string line = "] 补做错过的计划备份：时间[02:30:00],上次备份[2024-3-2]\r\n";
  EXPECT_EQ(Count(log, line), 1) << log;
  // The catch-up line comes before the first start line.
  EXPECT_LT(log.find(line), log.find("开始备份目录")) << log;
  EXPECT_TRUE(FileExists(temp_ / "dst/a/one.txt"));
  // A caught-up backup raises no warning.
  EXPECT_TRUE(env_.Warnings().empty());
}

TEST_F(SchedulerTest, WithoutCatchUpAMissedBackupIsLoggedAndWarnedOnceADay) {
  for (const char* catch_up :
       std::initializer_list<const char*>{nullptr, "0", "2", "yes", ""}) {
    test::RemoveTree(temp_ / "prog/Log");
    scheduler_ = BackupScheduler();
    const size_t warnings_before = env_.Warnings().size();
    std::string ini = "[bak_config]\nlastdate=2024-3-2\ninterval=1\ntime=02:30:00\n";
    if (catch_up) ini += "catch_up=" + std::string(catch_up) + "\n";
    WriteIni(ini + Pairs());
    // The log date starts on the day of lastdate.
    SetLogDate("2024-3-2");
    // Three ticks on one day give a single missed line and a single missed warning.
    for (const DateTime& now :
         {kNow, DateTime{2024, 3, 5, 14, 7, 9}, DateTime{2024, 3, 5, 23, 59, 59}})
      Tick(now);
    const std::string line =
        "错过计划备份：时间[02:30:00],上次备份[2024-3-2],未设catch_up=1,不补做";
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-2");
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), 1) << Log();
    EXPECT_EQ(Count(Log(), "开始备份目录"), 0);
    auto warnings = env_.Warnings();
    // A catch_up that is neither 0 nor 1 is said as well, once.
    const bool odd = catch_up && std::string(catch_up) != "0";
    ASSERT_EQ(warnings.size(), warnings_before + 1 + odd)
        << (catch_up ? catch_up : "none");
    // The missed warning is the last one, after any warning about catch_up.
    EXPECT_EQ(warnings.back(), line);

    // The next day, before its own minute, yesterday's is still missed.
    Tick({2024, 3, 6, 1, 0, 0});
    Tick({2024, 3, 6, 1, 0, 1});
    // A new day reports the missed backup once more, in that day's log.
    EXPECT_EQ(Count(Log("2024-3-6"), "错过计划备份："), 1) << Log("2024-3-6");
    EXPECT_EQ(env_.Warnings().size(), warnings_before + 2 + odd);
  }
}

TEST_F(SchedulerTest, NoFolderPairNoMissedBackupWarningButTheMissingPair) {
  // dir1 without to_dir1, and a 02:30 time already passed since lastdate 3-2.
  WriteIni("[bak_config]\nlastdate=2024-3-2\ntime=02:30:00\n[bak_dir]\ndir1=x\n");
  Tick(kNow);
  Tick({2024, 3, 5, 14, 7, 9});
  // Two ticks give exactly two warnings: the incomplete pair and the empty pair list, with no
  // missed warning.
  ASSERT_EQ(env_.Warnings().size(), 2u);
  EXPECT_NE(env_.Warnings()[0].find("第1对目录缺少to_dir1"), std::string::npos);
  EXPECT_NE(env_.Warnings()[1].find("没有可备份的目录对"), std::string::npos);
}

TEST_F(SchedulerTest, AClockThatJumpsOverTheMinuteCountsAsMissed) {
  // catch_up true, then false, each on a fresh scheduler and log.
  for (const bool catch_up : {true, false}) {
    test::RemoveTree(temp_ / "prog/Log");
    scheduler_ = BackupScheduler();
    WriteIni(std::string("[bak_config]\nlastdate=2024-3-4\ntime=14:07:00\ncatch_up=") +
             (catch_up ? "1" : "0") + "\n" + Pairs());
    // One second before the minute.
    Tick({2024, 3, 5, 14, 6, 59});
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-4");
    // The clock then jumps to 14:08:30, past the whole 14:07 minute, with no tick inside it.
    Tick({2024, 3, 5, 14, 8, 30});
    // Only the catch-up case starts jobs.
    if (catch_up) WaitForJobs(2);
    Settle({2024, 3, 5, 14, 8, 31});
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""),
              catch_up ? "2024-3-5" : "2024-3-4");
    EXPECT_EQ(Count(Log(), "开始备份目录"), catch_up ? 2 : 0) << Log();
    EXPECT_EQ(Count(Log(), "补做错过的计划备份"), catch_up ? 1 : 0) << Log();
    EXPECT_EQ(Count(Log(), "错过计划备份："), catch_up ? 0 : 1) << Log();
    env_.WaitForThreads();
  }
}

TEST_F(SchedulerTest, IntervalZeroWithCatchUpBacksUpAtMostOnceADay) {
  // interval 0 with lastdate yesterday and the minute at 02:30, long past at kNow.
  WriteIni("[bak_config]\nlastdate=2024-3-4\ninterval=0\ntime=02:30:00\ncatch_up=1\n" +
           Pairs());
  // The first tick catches up; the three later ticks that day start nothing.
  for (const DateTime& now :
       {kNow, DateTime{2024, 3, 5, 14, 7, 9}, DateTime{2024, 3, 5, 20, 0, 0},
        DateTime{2024, 3, 5, 23, 59, 59}})
    Tick(now);
  WaitForJobs(2);
  EXPECT_EQ(Count(Log(), "开始备份目录"), 2);

  // The next day: nothing before the minute, one catch-up after it. The
  // jobs' completion lines come before their threads end.
  Settle({2024, 3, 6, 1, 0, 0});
  // Recorded as 3-5, the day the backup ran, though this tick is on 3-6.
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  // 03:00 on 3-6 is after that day's minute: one catch-up, and nothing at the following ticks.
  for (const DateTime& now :
       {DateTime{2024, 3, 6, 3, 0, 0}, DateTime{2024, 3, 6, 3, 0, 1},
        DateTime{2024, 3, 6, 23, 0, 0}})
    Tick(now);
  env_.WaitForThreads();
  // Waiting for the threads is enough here; WaitForJobs reads only the 3-5 log.
  EXPECT_EQ(Count(Log("2024-3-6"), "开始备份目录"), 2) << Log("2024-3-6");
  EXPECT_EQ(Count(Log("2024-3-6"), "补做错过的计划备份"), 1);
}

TEST_F(SchedulerTest, ALastdateAfterTodayIsDueAndReportedOnceADay) {
  for (const bool catch_up : {false, true}) {
    test::RemoveTree(temp_ / "prog/Log");
    scheduler_ = BackupScheduler();
    const size_t warnings_before = env_.Warnings().size();
    // lastdate 2024-12-1 is months after kNow.
    WriteIni(std::string("[bak_config]\nlastdate=2024-12-1\ntime=02:30:00\ncatch_up=") +
             (catch_up ? "1" : "0") + "\n" + Pairs());
    Tick(kNow);
    Tick({2024, 3, 5, 14, 7, 9});
    // Reported once though ticked twice; the date is treated as due.
    const std::string line = "上次备份日期[2024-12-1]晚于今天[2024-3-5],按到期处理";
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), 1) << Log();
    if (catch_up) {
      WaitForJobs(2);
      Settle({2024, 3, 5, 14, 7, 10});
      EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
      // With catch_up, the future date is the only warning, and recording replaces it with today.
      EXPECT_EQ(env_.Warnings().size(), warnings_before + 1);
    } else {
      EXPECT_EQ(Count(Log(), "] 错过计划备份：时间[02:30:00],上次备份[2024-12-1]"), 1)
          << Log();
      // Without catch_up, the future date and the missed minute both warn.
      EXPECT_EQ(env_.Warnings().size(), warnings_before + 2);
    }
  }
}

TEST_F(SchedulerTest, NowBakAndCatchUpOnOneTickMakeOneBackup) {
  // A pending order and a missed minute with catch_up=1.
  WriteIni("[bak_config]\nlastdate=2024-3-2\ntime=02:30:00\ncatch_up=1\nnow_bak=1\n" +
           Pairs());
  Tick(kNow);
  // The order is removed at the first tick.
  EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "missing"), "missing");
  Tick({2024, 3, 5, 14, 7, 9});
  // The following ticks in the minute start nothing more.
  Tick({2024, 3, 5, 14, 7, 10});
  WaitForJobs(2);
  Settle({2024, 3, 5, 14, 7, 11});
  // The order's backup takes the missed one's place.
  EXPECT_EQ(Count(Log(), "开始备份目录"), 2) << Log();
  // No catch-up line appears; the order's backup took the missed minute's place.
  EXPECT_EQ(Count(Log(), "补做错过的计划备份"), 0) << Log();
}

TEST_F(SchedulerTest, NowBakWithoutCatchUpBacksUpWithoutAMissedWarning) {
  // Same missed minute as in the test before, without catch_up.
  WriteIni("[bak_config]\nlastdate=2024-3-2\ntime=02:30:00\nnow_bak=1\n" + Pairs());
  Tick(kNow);
  Tick({2024, 3, 5, 14, 7, 9});
  WaitForJobs(2);
  EXPECT_TRUE(env_.Warnings().empty());
  // The order's backup leaves no missed line in the log at all.
  EXPECT_EQ(Count(Log(), "错过"), 0) << Log();
}

TEST_F(SchedulerTest, CollidingPairsLeaveTheBackupFolderToTheFirst) {
  // Windows is told apart by its separator; there folder names compare without regard to case.
  const bool windows = kPathSeparator == '\\';
  for (const char* who : {"alice", "bob", "carol", "dave"}) {
    test::MakeFolders(temp_ / (std::string("src/") + who + "/Documents"));
    test::WriteFileBytes(temp_ / (std::string("src/") + who + "/Documents/taxes.txt"),
                         who);
  }
  // A second tree for dave whose folder differs only in case.
  test::MakeFolders(temp_ / "src/dave/DOCUMENTS");
  test::WriteFileBytes(temp_ / "src/dave/DOCUMENTS/taxes.txt", "dave");
  // carol's source has a trailing separator, and her target gets one where the ini is written.
  const std::string alice = temp_ / "src/alice/Documents",
                    bob = temp_ / "src/bob/Documents",
                    carol = temp_ / "src/carol/Documents/",
                    dave = temp_ / "src/dave/DOCUMENTS", dst = temp_ / "dst";
  // Five pairs into dst, in order alice, bob, b, carol, dave. Each mirror would be dst/<last
  // folder of the source>.
  WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=" + alice + "\nto_dir1=" + dst +
           "\ndir2=" + bob + "\nto_dir2=" + dst + "\ndir3=" + (temp_ / "src/b") +
           "\nto_dir3=" + dst + "\ndir4=" + carol + "\nto_dir4=" + dst +
           std::string(1, kPathSeparator) + "\ndir5=" + dave + "\nto_dir5=" + dst + "\n");
  Tick(kNow);
  // alice and b run everywhere; dave's dst/DOCUMENTS only counts as its own folder where case
  // matters.
  const int jobs = windows ? 2 : 3;
  WaitForJobs(jobs);
  env_.WaitForThreads();
  const std::string log = Log();
  // Every pair logs its start line, refused ones included.
  EXPECT_EQ(Count(log, "开始备份目录：["), 5) << log;
  // The first pair keeps the folder; later pairs aiming at it are refused.
  EXPECT_EQ(test::ReadFileBytes(temp_ / "dst/Documents/taxes.txt"), "alice");
  EXPECT_TRUE(FileExists(temp_ / "dst/b/two.txt"));
  const std::string folder = temp_ / "dst/Documents";
  std::vector<std::string> lines = {
      bob + " 备份失败,原因:与[" + alice + "]备份到同一目录[" + folder + "]",
      carol + " 备份失败,原因:与[" + alice + "]备份到同一目录[" + folder + "]"};
  if (windows) {
    // The reported folder for dave is spelled as his pair would make it, in capitals.
    lines.push_back(dave + " 备份失败,原因:与[" + alice + "]备份到同一目录[" + dst +
                    std::string(1, kPathSeparator) + "DOCUMENTS]");
  } else {
    EXPECT_EQ(test::ReadFileBytes(temp_ / "dst/DOCUMENTS/taxes.txt"), "dave");
  }
  for (const auto& line : lines) EXPECT_EQ(Count(log, "] " + line + "\r\n"), 1) << log;
  // The warnings match the failure lines one for one, in pair order.
  EXPECT_EQ(env_.Warnings(), lines);
  EXPECT_EQ(Count(log, "备份失败"), static_cast<int>(lines.size())) << log;
}

// Folders are compared as the system resolves them, and a mirror that lies
// in another pair's kept versions would be emptied by that pair's clean-out.
TEST_F(SchedulerTest, PairsMeetThroughOtherSpellingsAndKeptVersions) {
  const bool windows = kPathSeparator == '\\';
  const std::string sep(1, kPathSeparator);
  // Three sources with one file each, named after the folder so each copy can be traced.
  for (const char* folder : {"data/Documents", "data/Documents.versions", "data/b"}) {
    test::MakeFolders(temp_ / folder);
    test::WriteFileBytes(temp_ / (std::string(folder) + "/f.txt"), folder);
  }
  // other_docs reaches data/Documents through x/.., so both spell the same folder.
  const std::string docs = temp_ / "data/Documents",
                    versions = temp_ / "data/Documents.versions",
                    other_docs = temp_ / "data/x/../Documents", dst = temp_ / "dst";
  // Written with forward slashes on Windows, with "." elsewhere.
  std::string dst_again = windows ? dst + "/" : dst + sep + "." + sep;
  if (windows) std::replace(dst_again.begin(), dst_again.end(), '\\', '/');
  // keep_days=3 makes the first pair keep versions; by the comment above, these go to
  // dst/Documents.versions, the folder the second pair would mirror into.
  WriteIni("[bak_config]\nnow_bak=1\nkeep_days=3\n[bak_dir]\ndir1=" + docs +
           "\nto_dir1=" + dst + "\ndir2=" + versions + "\nto_dir2=" + dst +
           "\ndir3=" + other_docs + "\nto_dir3=" + dst_again +
           "\ndir4=" + (temp_ / "data/b") + "\nto_dir4=" + dst_again + "\n");
  Tick(kNow);
  // Only dir1 and dir4 run.
  WaitForJobs(2);
  env_.WaitForThreads();
  const std::string log = Log();
  const std::vector<std::string> lines = {
      versions + " 备份失败,原因:与[" + docs + "]备份到同一目录[" + dst + sep +
          "Documents.versions]",
      other_docs + " 备份失败,原因:与[" + docs + "]备份到同一目录[" + dst + sep +
          "Documents]"};
  for (const auto& line : lines) EXPECT_EQ(Count(log, "] " + line + "\r\n"), 1) << log;
  EXPECT_EQ(env_.Warnings(), lines);
  EXPECT_EQ(test::ReadFileBytes(temp_ / "dst/Documents/f.txt"), "data/Documents");
  EXPECT_EQ(test::ReadFileBytes(temp_ / "dst/b/f.txt"), "data/b");
  // The versions pair was refused, so nothing of it was copied.
  EXPECT_FALSE(FileExists(temp_ / "dst/Documents.versions/f.txt"));
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// A clock set back after a backup: the lastdate after today is due once, and
// the backup that follows records the earlier day.
TEST_F(SchedulerTest, AClockSetBackOrForwardGivesOneBackupAndRecordsTheDayItRan) {
  // The ini starts with no lastdate and catch_up set per case.
  struct Case {
    bool catch_up;
    DateTime first;   // the backup before the clock moved
    DateTime second;  // ticks after it moved, a second apart
    int backups;
    const char* recorded;
  } cases[] = {
      {true, {2024, 3, 6, 14, 7, 0}, {2024, 3, 5, 14, 8, 0}, 2, "2024-3-5"},
      {false, {2024, 3, 6, 14, 7, 0}, {2024, 3, 5, 14, 7, 0}, 2, "2024-3-5"},
      {true, {2024, 3, 4, 14, 7, 0}, {2024, 3, 5, 14, 8, 0}, 2, "2024-3-5"},
      {false, {2024, 3, 4, 14, 7, 0}, {2024, 3, 5, 14, 8, 0}, 1, "2024-3-4"},
  };
  for (const auto& c : cases) {
    // Each case starts without a log or state file and with a fresh scheduler.
    test::RemoveTree(temp_ / "prog/Log");
    test::RemoveTree(BackupStatePath());
    scheduler_ = BackupScheduler();
    WriteIni(std::string("[bak_config]\ntime=14:07:00\ncatch_up=") +
             (c.catch_up ? "1" : "0") + "\n" + Pairs());
    // Settle at the same moment records the first backup under c.first's date.
    Tick(c.first);
    Settle(c.first);
    ASSERT_EQ(config_.ReadText("bak_config", "lastdate", ""),
              FormatShortDate(c.first, env_.Formats()));
    DateTime now = c.second;
    // Twelve settles a second apart after the clock moved, then one more after all threads end, so
    // a started backup gets recorded.
    for (int i = 0; i < 12; ++i, ++now.second) Settle(now);
    env_.WaitForThreads();
    Settle(now);
    std::string all;
    // The backups may have logged under any of the three days.
    for (const char* day : {"2024-3-4", "2024-3-5", "2024-3-6"})
      if (FileExists(temp_ / ("prog/Log/" + std::string(day) + ".log"))) all += Log(day);
    // Two start lines per backup, one for each pair.
    EXPECT_EQ(Count(all, "开始备份目录"), 2 * c.backups)
        << (c.catch_up ? "catch_up " : "") << c.recorded << all;
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), c.recorded);
  }
}

TEST_F(SchedulerTest, OneNowBakOrderIsOneBackup) {
  // Every line of the key goes at once.
  WriteIni("[bak_config]\nnow_bak=1\nnow_bak=1\nNOW_BAK=1\n" + Pairs());
  // Four settles a second apart, so a backup started by one settle is recorded by the next.
  for (int second = 8; second < 12; ++second) Settle({2024, 3, 5, 14, 7, second});
  // No line of the key is left in either case.
  EXPECT_EQ(Count(Ini(), "now_bak"), 0) << Ini();
  EXPECT_EQ(Count(Ini(), "NOW_BAK"), 0) << Ini();
  // Two start lines: a single backup came of the three lines.
  EXPECT_EQ(Count(Log(), "开始备份目录"), 2) << Log();
}

// An order whose removal failed once started its backup; the removal that
// works later starts none.
TEST_F(SchedulerTest, AnOrderWhoseRemovalFailedIsNotTakenAgainWhenItWorks) {
  WriteIni("[bak_config]\nnow_bak=1\n" + Pairs());
  test::MakeFolders(temp_ / "dst");
  test::HandOver(temp_ / "dst");
  test::HandOver(temp_ / "prog");
  test::RunUnprivileged([&] {
    namespace fs = std::filesystem;
    // Only the owner's write bit is taken away, so the removal of the order fails while the ticks
    // run unprivileged.
    fs::permissions(test::NativePath(config_.path()), fs::perms::owner_write,
                    fs::perm_options::remove);
    // The first tick takes the order and starts its backup, though the order stays in the file.
    Tick(kNow);
    WaitForJobs(2);
    Settle({2024, 3, 5, 14, 7, 9});
    // Write permission restored; the order is still in the ini.
    fs::permissions(test::NativePath(config_.path()), fs::perms::owner_write,
                    fs::perm_options::add);
    // Later settles can now remove the order.
    for (int second = 10; second < 14; ++second) Settle({2024, 3, 5, 14, 7, second});
    EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "none"), "none");
    // Still two start lines: removing the order did not take it a second time.
    EXPECT_EQ(Count(Log(), "开始备份目录"), 2) << Log();
    // A new order after that is a new one.
    WriteIni("[bak_config]\nnow_bak=1\n" + Pairs());
    Settle({2024, 3, 5, 14, 7, 20});
    env_.WaitForThreads();
    // Four start lines: the new order's backup followed.
    EXPECT_EQ(Count(Log(), "开始备份目录"), 4) << Log();
  });
}

// What the service passes over in jdbak.ini is said once per change, and a
// backup that would protect nothing is neither started nor recorded.
TEST_F(SchedulerTest, FindingsAreSaidOnceAndNoPairMeansNoBackup) {
  const std::string a = temp_ / "src/a", dst = temp_ / "dst";
  const std::string head = "[bak_config]\nnow_bak=1\n";
  struct Case {
    std::string text;
    std::vector<std::string> findings;
    int jobs;
  } cases[] = {
      {head + "[bak_dir]\ndir1=" + a + "\nto_dir_1=" + dst + "\n",
       {"第5行:[bak_dir]中未知的键[to_dir_1](应为dir1,to_dir1,dir2,…),不起作用",
        "第1对目录缺少to_dir1或其值为空,不会备份",
        "没有可备份的目录对(缺少dir1或to_dir1),不执行任何备份"},
       0},
      {head + "[bak_dirs]\ndir1=" + a + "\nto_dir1=" + dst + "\n",
       {"第3行:未知的节[bak_dirs],其中的设置不起作用",
        "没有可备份的目录对(缺少dir1或to_dir1),不执行任何备份"},
       0},
      {head + "[bak_dir]\ndir1=" + a + "\nto_dir1=" + dst + "\ndir3=" + a +
           "\nto_dir3=" + dst + "\n",
       {"目录对3在第2对(dir2或to_dir2缺少或为空)之后,不会备份"},
       1},
      {"interval=2\n" + head + "[bak_dir]\ndir1=" + a + "\nto_dir1=" + dst + "\n",
       {"第1行:键[interval]不在任何节内,不起作用"},
       1},
      {head + "intervall=2\nsound=5\ninterval=99999\ninterval=1\n[bak_dir]\ndir1=" + a +
           "\nto_dir1=" + dst + "\n",
       {"第3行:[bak_config]中未知的键[intervall],不起作用",
        "第4行:sound=[5]超出范围(应为0到1的整数)",
        "第5行:interval=[99999]超出范围(应为不大于3650的整数)",
        "第6行:键[interval]重复,只有第一行起作用"},
       1},
  };
  for (const auto& c : cases) {
    test::RemoveTree(temp_ / "prog/Log");
    // The target is removed too, so each case's backup copies afresh.
    test::RemoveTree(temp_ / "dst");
    scheduler_ = BackupScheduler();
    const size_t warnings_before = env_.Warnings().size();
    WriteIni(c.text);
    // Four settles on one unchanged file say each finding once.
    for (int second = 8; second < 12; ++second) Settle({2024, 3, 5, 14, 7, second});
    std::vector<std::string> expected;
    for (const auto& finding : c.findings)
      expected.push_back("[" + config_.path() + "]" + finding);
    const auto warnings = env_.Warnings();
    // Only the warnings raised during this case are compared.
    EXPECT_EQ(
        std::vector<std::string>(warnings.begin() + warnings_before, warnings.end()),
        expected)
        << c.text;
    for (const auto& line : expected)
      EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), 1) << Log();
    // A backup is started only when some pair is left.
    EXPECT_EQ(Count(Log(), "开始备份目录"), c.jobs) << c.text;
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", "none"),
              c.jobs ? "2024-3-5" : "none");
  }
}

// One rule for the pairs of the service and of the settings window: a mirror
// folder that is its source or holds it is refused; a target inside its
// source is passed over by the walk.
TEST_F(SchedulerTest, APairWhoseMirrorIsOrHoldsItsSourceIsRefused) {
  const std::string sep(1, kPathSeparator);
  // bak/x/x holds a file, so copying anything into bak/x would show up there.
  test::MakeFolders(temp_ / "bak/x/x");
  test::WriteFileBytes(temp_ / "bak/x/x/f.txt", "f");
  struct Case {
    std::string source, target, reason;
  } cases[] = {
      {temp_ / "bak/x", temp_ / "bak",
       "备份目录[" + (temp_ / "bak/x") + "]就是源目录本身"},
      {temp_ / "bak/x/x", temp_ / "bak", "备份目录[" + (temp_ / "bak/x") + "]包含源目录"},
      {temp_ / "src/a", temp_ / "src/a/backup", ""},
  };
  for (const auto& c : cases) {
    test::RemoveTree(temp_ / "prog/Log");
    scheduler_ = BackupScheduler();
    WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=" + c.source +
             "\nto_dir1=" + c.target + "\n");
    Tick(kNow);
    env_.WaitForThreads();
    const std::string line = c.source + " 备份失败,原因:" + c.reason;
    // A refused pair logs its reason once; the allowed pair logs no failure with an empty reason.
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), c.reason.empty() ? 0 : 1) << Log();
    if (c.reason.empty()) {
      // The mirror src/a/backup/a holds the source's file.
      EXPECT_EQ(test::ReadFileBytes(temp_ / "src/a/backup/a/one.txt"), "one");
    }
  }
  // Nothing was copied into bak/x/x.
  EXPECT_FALSE(FileExists(temp_ / "bak/x/x/x"));
}

// A target whose folder is gone and would now be made on another volume than
// the one that held it: the disk is most likely not connected.
TEST_F(SchedulerTest, AMissingTargetOnAnotherVolumeIsNotFilled) {
  WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=" + (temp_ / "src/a") +
           "\nto_dir1=" + (temp_ / "disk/backup") + "\n");
  // A first backup makes the target, and records its volume.
  Tick(kNow);
  WaitForJobs(1);
  Settle({2024, 3, 5, 14, 7, 9});
  ASSERT_TRUE(FileExists(temp_ / "disk/backup/a/one.txt"));
  const std::string state = test::ReadFileBytes(BackupStatePath());
  ASSERT_NE(state.find("[volumes]"), std::string::npos) << state;

  struct Case {
    bool same_volume;
    int failures;
  } cases[] = {{true, 0}, {false, 1}};
  for (const auto& c : cases) {
    // Each case removes the whole disk folder and today's log file.
    test::RemoveTree(temp_ / "disk");
    test::RemoveTree(temp_ / "prog/Log/2024-3-5.log");
    if (!c.same_volume) {
      // As the disk's own mount point would answer once it is unmounted.
      std::string changed = test::ReadFileBytes(BackupStatePath());
      // The first '=' after [volumes] starts the value of the first entry.
      const std::size_t at = changed.find('=', changed.find("[volumes]"));
      // Prefixing that value makes the recorded volume differ from the one the folder would now be
      // made on.
      changed.insert(at + 1, "elsewhere-");
      test::WriteFileBytes(BackupStatePath(), changed);
    }
    const size_t warnings_before = env_.Warnings().size();
    WriteIni("[bak_config]\nnow_bak=1\n[bak_dir]\ndir1=" + (temp_ / "src/a") +
             "\nto_dir1=" + (temp_ / "disk/backup") + "\n");
    // Settle twice, waiting in between, so the tick that started the job records it.
    Settle({2024, 3, 5, 14, 8, 0});
    env_.WaitForThreads();
    Settle({2024, 3, 5, 14, 8, 1});
    const std::string line = (temp_ / "src/a") + " 备份失败,原因:目标目录[" +
                             (temp_ / "disk/backup") + "]不存在,所在的磁盘可能未连接";
    EXPECT_EQ(Count(Log(), "] " + line + "\r\n"), c.failures) << Log();
    const auto warnings = env_.Warnings();
    EXPECT_EQ(std::count(warnings.begin() + warnings_before, warnings.end(), line),
              c.failures);
    // With the same volume the target is made again; otherwise the folder stays missing.
    EXPECT_EQ(DirectoryExists(temp_ / "disk"), c.same_volume);
  }
}

DateTime Later(const DateTime& at, int milliseconds) {
  // Milliseconds in a day.
  constexpr long long kDay = 86400000;
  // The time of day in milliseconds plus the step. For example, 23:59:59.500 + 1500 gives
  // 86401000.
  long long total = ((at.hour * 60LL + at.minute) * 60 + at.second) * 1000 +
                    at.millisecond + milliseconds;
  // Whole days are carried by AddDays. In the example that is one day, leaving 1000 ms, which is
  // 00:00:01.000.
  DateTime out = AddDays(at, total / kDay);
  total %= kDay;
  out.hour = static_cast<int>(total / 3600000);
  out.minute = static_cast<int>(total / 60000 % 60);
  out.second = static_cast<int>(total / 1000 % 60);
  out.millisecond = static_cast<int>(total % 1000);
  return out;
}

// A writer that saves jdbak.ini in parts may stand between two of them:
// nothing in a file changed under two seconds ago is acted on or rewritten.
TEST_F(SchedulerTest, AFileChangedAMomentAgoWaitsUntilItSettles) {
  WriteIni("[bak_config]\nnow_bak=1\n" + Pairs());
  // changed_at is the file's change time as the profile code sees it; the ticks are placed
  // relative to it.
  const DateTime changed = ProfileVersionOf(config_.path())->changed_at;
  struct Case {
    int after_ms;
    bool taken;
  } cases[] = {{0, false}, {1500, false}, {1999, false}, {2000, true}};
  for (const auto& c : cases) {
    Tick(Later(changed, c.after_ms));
    // The order is removed and the backup started only once the file has settled.
    EXPECT_EQ(config_.ReadText("bak_config", "now_bak", "none") == "none", c.taken)
        << c.after_ms;
    // All four cases share one scheduler; the earlier ticks started nothing for the last one to
    // collide with.
    EXPECT_EQ(scheduler_.Running(), c.taken) << c.after_ms;
  }
  env_.WaitForThreads();
}

// A pair that could not run at all is tried again at the minute of each
// following day until it runs, whatever interval says, also after the
// service restarted; the pairs that ran wait for their turn, and lastdate
// stays on the backup that ran.
TEST_F(SchedulerTest, APairThatCouldNotRunIsTriedAgainEachDayUntilItRuns) {
  const std::string late = temp_ / "src/late";
  // interval 7 keeps the ordinary schedule quiet for days, so every start below comes from the
  // pair that is still owed.
  WriteIni("[bak_config]\nnow_bak=1\ninterval=7\ntime=02:30:00\n[bak_dir]\ndir1=" +
           (temp_ / "src/a") + "\nto_dir1=" + (temp_ / "dst") + "\ndir2=" + late +
           "\nto_dir2=" + (temp_ / "dst") + "\n");
  // The order's backup: src/a runs and the missing src/late fails.
  Settle(kNow);
  Settle({2024, 3, 5, 14, 7, 9});
  // lastdate is recorded though one pair failed.
  EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  const std::string failure = late + " 备份失败,原因:源目录不存在";
  struct Case {
    DateTime at;
    bool restart;  // before the case
    bool source_there;
    int starts_of_late;  // in that day's log
    int failures;
  } cases[] = {
      {{2024, 3, 6, 2, 29, 59}, false, false, 0, 0},  // before the minute
      {{2024, 3, 6, 2, 30, 0}, true, false, 1, 1},
      {{2024, 3, 7, 2, 30, 0}, false, true, 1, 0},
      {{2024, 3, 8, 2, 30, 0}, true, true, 0, 0},  // it ran: nothing owed
  };
  for (const auto& c : cases) {
    if (c.restart) {
      env_.WaitForThreads();
      scheduler_ = BackupScheduler();
    }
    if (c.source_there) {
      test::MakeFolders(late);
      test::WriteFileBytes(late + "/l.txt", "l");
    }
    // Settle at the minute, then once more at second 1 after all threads end, so the try is
    // recorded.
    Settle(c.at);
    env_.WaitForThreads();
    Settle({c.at.year, c.at.month, c.at.day, c.at.hour, c.at.minute, 1});
    const std::string day = FormatShortDate(c.at, env_.Formats());
    const std::string log =
        FileExists(temp_ / ("prog/Log/" + day + ".log")) ? Log(day) : std::string();
    EXPECT_EQ(Count(log, "开始备份目录：[" + late + "]"), c.starts_of_late) << day << log;
    // src/a ran on 3-5 and, with interval 7, is never started on these days.
    EXPECT_EQ(Count(log, "开始备份目录：[" + (temp_ / "src/a") + "]"), 0) << day << log;
    EXPECT_EQ(Count(log, failure), c.failures) << day << log;
    // Retries of the pair never move lastdate.
    EXPECT_EQ(config_.ReadText("bak_config", "lastdate", ""), "2024-3-5");
  }
  EXPECT_EQ(test::ReadFileBytes(temp_ / "dst/late/l.txt"), "l");
}

// A restarted service owes the pair as it was: one edited to another target
// since owes nothing, and leaves the state file, so that put back as it was
// it owes nothing either.
TEST_F(SchedulerTest, APairEditedSinceItCouldNotRunIsOwedNothing) {
  const std::string late = temp_ / "src/late";
  // Builds the ini for one pair of late into target, with an optional now_bak line before
  // lastdate.
  const auto ini = [&](const std::string& target, const std::string& order) {
    return "[bak_config]\n" + order +
           "lastdate=2024-3-5\ninterval=7\ntime=02:30:00\n[bak_dir]\ndir1=" + late +
           "\nto_dir1=" + target + "\n";
  };
  // The day after lastdate, at the scheduled minute.
  const DateTime minute{2024, 3, 6, 2, 30, 0};
  struct Case {
    std::string target_then;  // at the minute
    int starts;
  } cases[] = {
      {temp_ / "dst", 1},
      {temp_ / "dst2", 0},
  };
  for (const auto& c : cases) {
    env_.WaitForThreads();
    test::RemoveTree(late);
    // Each case starts with no state file, no log and no late folder, on a fresh scheduler.
    test::RemoveTree(BackupStatePath());
    test::RemoveTree(temp_ / "prog/Log");
    scheduler_ = BackupScheduler();
    // The order runs the pair while late is missing, so it is recorded as owed in the state file.
    WriteIni(ini(temp_ / "dst", "now_bak=1\n"));
    Settle(kNow);
    Settle({2024, 3, 5, 14, 7, 9});
    ASSERT_NE(test::ReadFileBytes(BackupStatePath()).find("[owed]"), std::string::npos);

    // The source now exists (empty), and the ini keeps or changes the target.
    test::MakeFolders(late);
    WriteIni(ini(c.target_then, ""));
    // The restart only has the state file to go by.
    scheduler_ = BackupScheduler();
    Settle(minute);
    env_.WaitForThreads();
    Settle({2024, 3, 6, 2, 30, 1});
    const std::string log =
        FileExists(temp_ / "prog/Log/2024-3-6.log") ? Log("2024-3-6") : std::string();
    // Only the pair as it was owed, with the same target, is started.
    EXPECT_EQ(Count(log, "开始备份目录：[" + late + "]"), c.starts) << c.target_then;
    // Repaid or forgotten, the pair leaves the state file either way.
    EXPECT_EQ(ProfileReadText(BackupStatePath()).value_or("").find("=" + late),
              std::string::npos)
        << c.target_then;

    // Put back as it was, it is owed nothing the next day.
    WriteIni(ini(temp_ / "dst", ""));
    // The next day's minute, with the pair as it was first written.
    Settle({2024, 3, 7, 2, 30, 0});
    env_.WaitForThreads();
    // Nothing ran or was logged that day, not even a log file was made.
    EXPECT_FALSE(FileExists(temp_ / "prog/Log/2024-3-7.log")) << c.target_then;
  }
}

}  // namespace
}  // namespace bv
