#include "service/scheduler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/path_mapping.h"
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

int MinuteOfDay(const DateTime& dt) { return dt.hour * 60 + dt.minute; }

// The minute of the day that the configured time names: the one whose
// "hh:mm:00" text it equals. None for a time that no minute matches, which
// schedules nothing.
std::optional<int> ScheduledMinute(const std::string& time,
                                   const LocaleFormats& formats) {
  const std::size_t sep = formats.time_separator.size();
  if (time.size() != 6 + 2 * sep) return std::nullopt;
  auto two_digits = [&](std::size_t at) -> std::optional<int> {
    if (time[at] < '0' || time[at] > '9' || time[at + 1] < '0' || time[at + 1] > '9')
      return std::nullopt;
    return (time[at] - '0') * 10 + (time[at + 1] - '0');
  };
  const auto hour = two_digits(0), minute = two_digits(2 + sep);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  const DateTime at{2000, 1, 1, *hour, *minute};
  if (FormatScheduleMinute(at, formats) != time) return std::nullopt;
  return MinuteOfDay(at);
}

// Whether a scheduled minute passed without a backup since lastdate: the day
// the schedule came due is an earlier day, or it is today and today's minute
// is over. An interval of 0 or less is due every day, but a backup today
// already took today's turn, so at most one backup a day is ever missed.
bool MissedScheduledBackup(long long days, long long interval, int scheduled_minute,
                           const DateTime& now) {
  const long long due_after = std::max(interval, 1LL);
  if (days < due_after) return false;
  return days > due_after || MinuteOfDay(now) > scheduled_minute;
}

bool HasFolderPair(const IniFile& config) {
  return !config.ReadText(kDirs, "dir1", "").empty() &&
         !config.ReadText(kDirs, "to_dir1", "").empty();
}

// The pairs of one backup that have started, so that a later pair never
// mirrors into the folder of an earlier one: two sources would overwrite each
// other's copies there, and neither would be backed up whole.
class StartedPairs {
 public:
  // The source of an earlier pair with the same backup folder, or nullptr.
  const std::string* Collision(const std::string& backup_folder) const {
    for (const auto& pair : pairs_)
      if (SamePathText(pair.backup_folder, backup_folder)) return &pair.source;
    return nullptr;
  }
  void Add(std::string source, std::string backup_folder) {
    pairs_.push_back({std::move(source), std::move(backup_folder)});
  }

 private:
  struct Pair {
    std::string source;
    std::string backup_folder;
  };
  std::vector<Pair> pairs_;
};

}  // namespace

void BackupScheduler::Tick(IniFile& config) {
  Env& env = CurrentEnv();
  const DateTime now = env.Now();
  const LocaleFormats formats = env.Formats();
  const DateTime last = LastBackupDate(config, env, now);
  const long long days = DaysBetween(last, now);
  const long long interval = config.ReadNumber(kConfig, "interval", 1);
  const std::string time = config.ReadText(kConfig, "time", "00:00:00");
  const std::string today = FormatShortDate(now, formats);

  // How a missed backup is named, in the warning and in the catch-up line.
  const auto missed_text = [&] {
    return "时间[" + time + "],上次备份[" + FormatShortDate(last, formats) + "]";
  };
  bool catching_up = false;
  if (days < interval || FormatScheduleMinute(now, formats) != time) {
    const auto minute = ScheduledMinute(time, formats);
    const bool missed = minute && MissedScheduledBackup(days, interval, *minute, now);
    catching_up = missed && config.ReadNumber(kConfig, "catch_up", 0) == 1;
    if (!catching_up && config.ReadNumber(kConfig, "now_bak", 0) != 1) {
      // A schedule without folders misses nothing worth a warning.
      if (missed && missed_reported_on_ != today && HasFolderPair(config)) {
        missed_reported_on_ = today;
        const std::string line =
            "错过计划备份：" + missed_text() + ",未设catch_up=1,不补做";
        // Today's log is where an administrator looks for today's news.
        SetLogDate(today);
        WriteLog(line);
        env.Warn(line);
      }
      return;
    }
  }

  // Record the backup before any job starts, so the next tick does not start
  // it again; a failed write ends the tick with nothing started.
  SetLogDate(today);
  config.WriteText(kConfig, "lastdate", today);
  config.RemoveKey(kConfig, "now_bak");
  if (catching_up) {
    WriteLog("补做错过的计划备份：" + missed_text());
  }

  // Each value is read from the file at each use, as an edit made meanwhile
  // is meant to take effect.
  StartedPairs started;
  for (int n = 1;; ++n) {
    const std::string dir = "dir" + std::to_string(n);
    const std::string to_dir = "to_dir" + std::to_string(n);
    if (config.ReadText(kDirs, dir, "").empty()) return;
    if (config.ReadText(kDirs, to_dir, "").empty()) return;
    WriteLog("开始备份目录：[" + config.ReadText(kDirs, dir, "") + "]");
    const std::string source = config.ReadText(kDirs, dir, "");
    const std::string target = config.ReadText(kDirs, to_dir, "");
    const std::string backup_folder =
        MirrorFolder(NormaliseFolder(source), NormaliseFolder(target));
    if (const std::string* first = started.Collision(backup_folder)) {
      const std::string line =
          FailureLine(source, "与[" + *first + "]备份到同一目录[" + backup_folder + "]");
      WriteLog(line);
      env.Warn(line);
      continue;
    }
    started.Add(source, backup_folder);
    TSearchFileThread(source, target, config, now).Start();
  }
}

}  // namespace bv
