/*
 * Tests the journal, which turns activity-log lines into notices. Each line written through
 * WriteLog is classed by its text, and the lines that matter are sent with their text to the fake
 * environment's notice list. The fixture sets the log date and writes from a separate thread, as
 * backup jobs do. Failure notices per pair stop at kJournalFailuresPerPair and are followed by one
 * line counting the rest.
 */
#include "service/log/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "service/log/activity_log.h"
#include "tests/test_support.h"

namespace bv {
namespace {

using Sent = std::vector<std::pair<Notice, std::string>>;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogDate("2024-3-5"); }

  // Writes lines on a thread of their own, as a job writes its lines.
  static void OnJobThread(const std::vector<std::string>& lines) {
    // The thread is joined at once, so the referenced lines outlive it and every notice is sent
    // before the caller reads them.
    std::thread([&] {
      for (const auto& line : lines) WriteLog(line);
    }).join();
  }

  test::TempDir dir_;
  test::FakeEnv env_{dir_.path()};
  ScopedEnv scoped_{env_};
};

std::string Summary(const std::string& source, int failures) {
  return "目录[" + source + "]备份统计:检查文件3个,复制文件2个,共10字节,失败" +
         std::to_string(failures) + "个,跳过文件夹链接0个,用时0.1秒";
}

TEST_F(JournalTest, EachKindOfLineWithItsNotice) {
  const struct {
    std::string message;
    std::vector<Notice> sent;  // empty: the line stays in the log
  } cases[] = {
      {"开始备份目录：[/data/docs]", {Notice::kBackupStarted}},
      {Summary("/data/docs/", 0), {Notice::kBackupClean}},
      {Summary("/data/docs/", 2), {Notice::kBackupFailures}},
      {"/data/docs/a.txt 备份失败,原因:Permission denied", {Notice::kFailure}},
      {"/data/docs 备份失败,原因:[docs]不是完整路径,不备份", {Notice::kPairNotRun}},
      {"拒绝按[/opt/brisvane/jdbak.ini]备份:其他用户可以修改[x],不执行任何备份",
       {Notice::kRefused}},
      {"无法读取[/opt/brisvane/jdbak.ini],不执行任何备份", {Notice::kRefused}},
      {"错过计划备份：时间[02:30:00],上次备份[2024-3-1],未设catch_up=1,不补做",
       {Notice::kMissedBackup}},
      {"无法识别计划时间time=[noon](应为02:30或02:30:00),不执行计划备份",
       {Notice::kFinding}},
      {"Nobrel单机版 V1.0 tel 5550199. 服务启动!", {}},
      {"目录[/data/docs/]备份完成!", {}},
      {"已删除过期的版本目录：[/b/docs.versions/x]", {}},
  };
  for (const auto& c : cases) {
    const auto before = env_.Notices().size();
    OnJobThread({c.message});
    const Sent sent = env_.Notices();
    std::vector<Notice> kinds;
    // Only the notices added by this case are compared, starting from the size before, and each
    // must carry the exact message.
    for (auto i = before; i < sent.size(); ++i) {
      kinds.push_back(sent[i].first);
      EXPECT_EQ(sent[i].second, c.message);
    }
    EXPECT_EQ(kinds, c.sent) << c.message;
  }
}

TEST_F(JournalTest, APairsFirstFailuresThenTheCountOfTheRest) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i)
    lines.push_back("/data/docs/" + std::to_string(i) +
                    " 备份失败,原因:Permission denied");
  lines.push_back(Summary("/data/docs/", 12));
  OnJobThread(lines);
  // Another job's failures are counted on their own.
  OnJobThread(
      {"/data/photos/p 备份失败,原因:Permission denied", Summary("/data/photos/", 1)});
  const Sent sent = env_.Notices();
  // The expected count line names 7 unlisted failures, so 12 - 7 = 5 are listed one by one. The
  // docs count line and summary add 2, and the photos failure and summary add 2 more.
  ASSERT_EQ(sent.size(), kJournalFailuresPerPair + 2 + 2);
  for (std::size_t i = 0; i < kJournalFailuresPerPair; ++i)
    EXPECT_EQ(sent[i].second, lines[i]);
  EXPECT_EQ(sent[kJournalFailuresPerPair],
            std::make_pair(Notice::kFailure,
                           std::string("目录[/data/docs/]还有7个失败未列出,见活动日志")));
  EXPECT_EQ(sent[kJournalFailuresPerPair + 1].first, Notice::kBackupFailures);
  EXPECT_EQ(sent[kJournalFailuresPerPair + 2].first, Notice::kFailure);
  EXPECT_EQ(sent[kJournalFailuresPerPair + 3].first, Notice::kBackupFailures);
}

TEST_F(JournalTest, AFailureRightAfterItsPairsStartIsAPairThatDidNotRun) {
  // The scheduler's lines for a pair it does not start.
  OnJobThread({"开始备份目录：[/data/b]",
               "/data/b 备份失败,原因:与[/data/a]备份到同一目录[/backup/x]",
               "开始备份目录：[/data/c]", "/data/c/f 备份失败,原因:Permission denied"});
  const Sent sent = env_.Notices();
  ASSERT_EQ(sent.size(), 4u);
  // A failure naming the pair's own folder right after its start means the pair did not run. A
  // failure naming a file under the folder stays an ordinary failure.
  EXPECT_EQ(sent[1].first, Notice::kPairNotRun);
  EXPECT_EQ(sent[3].first, Notice::kFailure);
}

TEST_F(JournalTest, WhatTheLogFileCannotTakeStillReachesTheJournal) {
  test::WriteFileBytes(dir_ / "Log", "a file where the folder belongs");
  OnJobThread({Summary("/data/docs/", 0)});
  // The file write fails because a file sits where the Log folder belongs, yet the notice is still
  // sent.
  ASSERT_EQ(env_.Notices().size(), 1u);
}

}  // namespace
}  // namespace bv
