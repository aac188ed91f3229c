#include "service/scheduler.h"

#include <string>

#include "platform/date_time.h"
#include "platform/env.h"
#include "service/log/activity_log.h"
#include "service/mirror/search_file_thread.h"

namespace bv {
namespace {

constexpr char kConfig[] = "bak_config";
constexpr char kDirs[] = "bak_dir";

// A profile value never holds a line break, so this default tells a missing
// lastdate from any value that can stand in the file.
constexpr char kMissing[] = "\n";

// A missing lastdate means the first of January 2004, whatever the user's
// date format; only a value that is present has to parse.
DateTime LastBackupDate(const IniFile& config, Env& env, const DateTime& now) {
  const std::string text = config.ReadText(kConfig, "lastdate", kMissing);
  if (text == kMissing) return DateTime{2004, 1, 1};
  return ParseShortDate(text, env.Formats(), now);
}

bool ScheduledBackupDue(const IniFile& config, Env& env, const DateTime& now) {
  const long long days = DaysBetween(LastBackupDate(config, env, now), now);
  if (days < config.ReadNumber(kConfig, "interval", 1)) return false;
  return FormatScheduleMinute(now, env.Formats()) ==
         config.ReadText(kConfig, "time", "00:00:00");
}

}  // namespace

void BackupSchedulerTick(IniFile& config) {
  Env& env = CurrentEnv();
  const DateTime now = env.Now();
  if (!ScheduledBackupDue(config, env, now) &&
      config.ReadNumber(kConfig, "now_bak", 0) != 1)
    return;

  // Record the backup before any job starts, so the next tick does not start
  // it again; a failed write ends the tick with nothing started.
  const std::string today = FormatShortDate(now, env.Formats());
  SetLogDate(today);
  config.WriteText(kConfig, "lastdate", today);
  config.RemoveKey(kConfig, "now_bak");

  // Each value is read from the file at each use, as an edit made meanwhile
  // is meant to take effect.
  for (int n = 1;; ++n) {
    const std::string dir = "dir" + std::to_string(n);
    const std::string to_dir = "to_dir" + std::to_string(n);
    if (config.ReadText(kDirs, dir, "").empty()) return;
    if (config.ReadText(kDirs, to_dir, "").empty()) return;
    WriteLog("开始备份目录：[" + config.ReadText(kDirs, dir, "") + "]");
    TSearchFileThread(config.ReadText(kDirs, dir, ""), config.ReadText(kDirs, to_dir, ""),
                      config)
        .Start();
  }
}

}  // namespace bv
