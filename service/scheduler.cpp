#include "service/scheduler.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log_file.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "service/config/config_check.h"
#include "service/log/activity_log.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/search_file_thread.h"
#include "service/recovery/verify.h"

namespace bv {
namespace {

constexpr char kConfig[] = "bak_config";
constexpr char kDirs[] = "bak_dir";

// The state file's one key: the day a backup started, present until all its
// jobs have ended.
constexpr char kStateSection[] = "backup";
constexpr char kStateKey[] = "unfinished";
// The state file's section of the volumes that held each target at its last
// backup, under a key made from the target's folder.
constexpr char kVolumesSection[] = "volumes";
// The state file's section of the pairs that could not run at all, so that a
// restarted service still owes them; each key made from the pair's folders,
// its value the source for whoever reads the file.
constexpr char kOwedSection[] = "owed";

// How long a jdbak.ini must have stood unchanged before it is acted on: a
// writer that saves in parts may be between two of them.
constexpr long long kSettleMilliseconds = 2000;

// A profile value never holds a line break, so this default tells a missing
// key from any value that can stand in the file.
constexpr char kMissing[] = "\n";

// The day assumed when lastdate is missing, whatever the user's date format.
constexpr DateTime kNoBackupYet{2004, 1, 1};

int MinuteOfDay(const DateTime& dt) { return dt.hour * 60 + dt.minute; }

std::optional<int> Digits(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The minute of the day that the configured time names: "H:mm", "HH:mm",
// "H:mm:00" or "HH:mm:00", joined by the user's time separator or by ":".
// None for any other text, which cannot be scheduled.
std::optional<int> ScheduledMinute(std::string_view time, const LocaleFormats& formats) {
  std::vector<std::string_view> fields;
  const std::string_view separators[] = {formats.time_separator, ":"};
  for (;;) {
    std::size_t at = std::string_view::npos, width = 0;
    for (const auto sep : separators) {
      const std::size_t found = sep.empty() ? std::string_view::npos : time.find(sep);
      if (found < at) at = found, width = sep.size();
    }
    fields.push_back(time.substr(0, at));
    if (at == std::string_view::npos) break;
    time.remove_prefix(at + width);
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  const auto hour = Digits(fields[0]), minute = Digits(fields[1]);
  if (!hour || !minute || fields[1].size() != 2 || *hour > 23 || *minute > 59)
    return std::nullopt;
  if (fields.size() == 3 && fields[2] != "00") return std::nullopt;
  return *hour * 60 + *minute;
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

bool Before(const DateTime& a, const DateTime& b) { return DaysBetween(a, b) > 0; }

long long MillisecondsBetween(const DateTime& from, const DateTime& to) {
  return DaysBetween(from, to) * 86400000LL +
         ((to.hour - from.hour) * 3600LL + (to.minute - from.minute) * 60LL +
          (to.second - from.second)) *
             1000LL +
         (to.millisecond - from.millisecond);
}

// The key of the volume that held a resolved target folder.
std::string VolumeKey(const std::string& target) { return ProfileKeyOf('t', target); }

// The key of an owed pair: its two folders as configured, so that a pair
// edited to another source or target is another pair, owed nothing.
std::string OwedKey(const std::string& source, const std::string& target) {
  return ProfileKeyOf('p', source + "\n" + target);
}

// The nearest folder of a resolved folder, itself included, that exists:
// where a missing folder would be made. Empty when none does.
std::string NearestExistingFolder(std::string folder) {
  while (!folder.empty() && !DirectoryExists(folder)) {
    folder.pop_back();
    const std::size_t separator = folder.rfind(kPathSeparator);
    if (separator == std::string::npos) return {};
    folder.resize(separator + 1);
  }
  return folder;
}

// The pairs of one backup that have started, so that a later pair never
// mirrors into the folder of an earlier one: two sources would overwrite each
// other's copies there, and neither would be backed up whole.
class StartedPairs {
 public:
  // The source of an earlier pair whose backup folder meets this one, or
  // nullptr.
  const std::string* Collision(const std::string& backup_folder) const {
    for (const auto& pair : pairs_)
      if (BackupFoldersMeet(pair.backup_folder, backup_folder)) return &pair.source;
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

// One backup: its jobs count down as they end, on their own threads; the
// scheduler holds one more count while it starts them.
struct BackupScheduler::Run {
  DateTime day;
  std::uint64_t number = 0;
  std::atomic<int> running{1};
  bool all_started = false;
  // A backup of the owed pairs alone, which moves no schedule.
  bool owed_only = false;
  // The resolved targets of the jobs started, whose volumes are recorded
  // when they have ended. Main thread only.
  std::vector<std::string> targets;
};

Schedule ReadSchedule(const IniFile& config, const DateTime& now,
                      const LocaleFormats& formats) {
  Schedule schedule;
  schedule.last = kNoBackupYet;
  schedule.lastdate_text = config.ReadText(kConfig, "lastdate", kMissing);
  schedule.last_shown = FormatShortDate(kNoBackupYet, formats);
  if (schedule.lastdate_text == kMissing) {
    schedule.lastdate_text.clear();
    schedule.lastdate_missing = true;
  } else {
    // One that cannot be read or lies after today cannot hold a backup back.
    schedule.last_shown = schedule.lastdate_text;
    try {
      const DateTime last = ParseShortDate(schedule.lastdate_text, formats, now);
      schedule.last_shown = FormatShortDate(last, formats);
      if (Before(now, last)) {
        schedule.lastdate_in_future = true;
      } else {
        schedule.last = last;
      }
    } catch (const std::runtime_error&) {
      schedule.lastdate_unreadable = true;
    }
  }
  schedule.time_text = config.ReadText(kConfig, "time", "00:00:00");
  schedule.minute = ScheduledMinute(schedule.time_text, formats);
  schedule.interval = config.ReadNumber(kConfig, "interval", 1);
  schedule.catch_up = config.ReadNumber(kConfig, "catch_up", 0) == 1;
  return schedule;
}

std::optional<DateTime> NextScheduledBackup(const Schedule& schedule,
                                            const DateTime& now) {
  if (!schedule.minute) return std::nullopt;
  const auto at_minute = [&](const DateTime& day) {
    return DateTime{day.year, day.month, day.day, *schedule.minute / 60,
                    *schedule.minute % 60};
  };
  const long long days = DaysBetween(schedule.last, now);
  const long long need = std::max<long long>(schedule.interval, 0);
  if (days < need) return at_minute(AddDays(now, need - days));
  if (MinuteOfDay(now) <= *schedule.minute) return at_minute(now);
  if (schedule.catch_up &&
      MissedScheduledBackup(days, schedule.interval, *schedule.minute, now))
    return now;
  return at_minute(AddDays(now, 1));
}

std::string BackupStatePath() {
  return LogFolder() + kPathSeparator + "backup-state.ini";
}

bool BackupScheduler::Running() const { return !runs_.empty(); }

void BackupScheduler::Report(const std::string& kind, const std::string& today,
                             const std::string& text) {
  if (reported_on_[kind] == today) return;
  reported_on_[kind] = today;
  // Today's log is where an administrator looks for today's news.
  SetLogDate(today);
  WriteLog(text);
  CurrentEnv().Warn(text);
}

void BackupScheduler::CollectEndedRuns(IniFile& config, const std::string& today) {
  const LocaleFormats formats = CurrentEnv().Formats();
  for (auto it = runs_.begin(); it != runs_.end();) {
    const Run& run = **it;
    if (run.running.load() != 0) {
      ++it;
      continue;
    }
    for (const std::string& target : run.targets) {
      const auto volume = VolumeIdentity(target);
      const std::string key = VolumeKey(target);
      if (volume &&
          ProfileReadString(BackupStatePath(), kVolumesSection, key, "") != *volume)
        ProfileWriteString(BackupStatePath(), kVolumesSection, key, *volume);
    }
    if (!run.all_started) {
      // Some pairs never started: the backup is not done.
      unfinished_ = FormatShortDate(run.day, formats);
      retry_quietly_ = true;
    } else if (run.targets.empty() || run.owed_only) {
      // Nothing was backed up, or only what an earlier backup owed: lastdate
      // keeps the backup that last was.
      if (run.targets.empty()) protected_nothing_on_ = FormatShortDate(run.day, formats);
    } else if (run.number > newest_ended_) {
      newest_ended_ = run.number;
      const std::string day = FormatShortDate(run.day, formats);
      if (config.TryWriteText(kConfig, "lastdate", day)) {
        NoteOwnWrite(config);
        unrecorded_.reset();
      } else {
        unrecorded_ = run.day;
        Report("write", today,
               "无法写入[" + config.path() + "],本次备份日期[" + day + "]未记录");
      }
      // verify_days: a verify follows the backup whose day has come.
      StartVerifyIfDue(config);
    }
    it = runs_.erase(it);
  }
  if (state_marked_ && runs_.empty() && !unfinished_ &&
      ProfileDeleteKey(BackupStatePath(), kStateSection, kStateKey)) {
    state_marked_ = false;
  }
}

bool BackupScheduler::TakeNowBakOrder(IniFile& config, const std::string& today) {
  if (config.ReadNumber(kConfig, "now_bak", 0) != 1) {
    now_bak_taken_ = false;
    return false;
  }
  const bool removed = config.RemoveKey(kConfig, "now_bak");
  if (removed) NoteOwnWrite(config);
  if (!removed)
    Report("write", today, "无法写入[" + config.path() + "],不能删除now_bak=1");
  if (now_bak_taken_) {
    // The order that started a backup already, now or still not removed.
    if (removed) now_bak_taken_ = false;
    return false;
  }
  now_bak_taken_ = !removed;
  return true;
}

void BackupScheduler::CheckConfiguration(IniFile& config, const std::string& today,
                                         const std::optional<ProfileVersion>& version) {
  const std::string identity = version ? version->identity : std::string();
  if (checked_version_ == identity) return;
  checked_version_ = identity;
  const auto text = ProfileReadText(config.path());
  std::vector<std::string> findings;
  // Said once: a change of the file (the service's own lastdate too, which
  // moves lines) that leaves a finding as it was does not repeat it.
  for (const ConfigFinding& finding : CheckConfigText(text.value_or(""))) {
    findings.push_back(finding.text);
    if (std::find(reported_findings_.begin(), reported_findings_.end(), finding.text) !=
        reported_findings_.end()) {
      continue;
    }
    SetLogDate(today);
    const std::string line = "[" + config.path() + "]" + finding.Shown();
    WriteLog(line);
    CurrentEnv().Warn(line);
  }
  reported_findings_ = std::move(findings);
}

void BackupScheduler::NoteOwnWrite(const IniFile& config) {
  const auto version = ProfileVersionOf(config.path());
  own_write_ = version ? version->identity : std::string();
}

void BackupScheduler::RefusePair(const std::string& source, const std::string& target,
                                 const std::string& reason) {
  const std::string line = FailureLine(source, reason);
  WriteLog(line);
  CurrentEnv().Warn(line);
  const std::string key = OwedKey(source, target);
  // Kept in memory whatever the file says; the file is for the next start.
  if (owed_.insert(key).second)
    ProfileWriteString(BackupStatePath(), kOwedSection, key, source);
}

void BackupScheduler::Repay(const std::string& source, const std::string& target) {
  const std::string key = OwedKey(source, target);
  if (owed_.erase(key) != 0) ProfileDeleteKey(BackupStatePath(), kOwedSection, key);
}

void BackupScheduler::ReadOwed() {
  const auto text = ProfileReadText(BackupStatePath());
  if (!text) return;
  for (const ProfileLine& line : ProfileLines(*text)) {
    if (line.kind == ProfileLine::Kind::kKey &&
        SameProfileName(line.section, kOwedSection))
      owed_.insert(line.key);
  }
}

void BackupScheduler::ForgetEditedPairs(const IniFile& config) {
  if (owed_.empty()) return;
  std::set<std::string> configured;
  for (const ConfiguredPair& pair : ConfiguredPairs(config))
    configured.insert(OwedKey(pair.source, pair.target));
  std::vector<ProfileChange> forget;
  for (auto it = owed_.begin(); it != owed_.end();) {
    if (configured.count(*it) != 0) {
      ++it;
      continue;
    }
    forget.push_back({kOwedSection, *it, std::nullopt});
    it = owed_.erase(it);
  }
  if (!forget.empty()) ProfileWriteAll(BackupStatePath(), forget);
}

void BackupScheduler::Tick(IniFile& config) {
  Env& env = CurrentEnv();
  const DateTime now = env.Now();
  const LocaleFormats formats = env.Formats();
  const std::string today = FormatShortDate(now, formats);

  if (!state_read_) {
    state_read_ = true;
    const std::string started =
        ProfileReadString(BackupStatePath(), kStateSection, kStateKey, kMissing);
    if (started != kMissing) unfinished_ = started;
    state_marked_ = unfinished_.has_value();
    ReadOwed();
  }

  // A file that others may change gives no orders.
  const ProfileTrust trust = CheckProfileTrust(config.path());
  if (!trust.unsafe.empty()) {
    const std::string text =
        trust.refuse ? "拒绝按[" + config.path() + "]备份:其他用户可以修改" +
                           trust.unsafe + ",不执行任何备份"
                     : "[" + config.path() + "]不安全:其他用户可以修改" + trust.unsafe;
    Report("trust", today, text);
    if (trust.refuse) return;
  }
  if (ProfileProbe(config.path()) == ProfileAccess::kUnreadable) {
    Report("read", today, "无法读取[" + config.path() + "],不执行任何备份");
    return;
  }
  // A file changed a moment ago may be half written. A change time after
  // now (a clock set back) tells nothing of that.
  // The service's own last write is no writer's half.
  const auto version = ProfileVersionOf(config.path());
  if (version && version->identity != own_write_) {
    const long long age = MillisecondsBetween(version->changed_at, now);
    if (age >= 0 && age < kSettleMilliseconds) return;
  }
  CollectEndedRuns(config, today);
  CheckConfiguration(config, today, version);
  // Without a pair a backup protects nothing; the check above said why. An
  // order waits for the pairs, which a writer may not have saved yet.
  const bool has_pair = HasFolderPair(config);

  if (has_pair && TakeNowBakOrder(config, today)) {
    StartBackup(config, now, today, "");
    return;
  }
  // One backup at a time: the schedule waits for the one that runs.
  if (!runs_.empty()) return;
  if (unfinished_ && has_pair) {
    const std::string line = "上次备份[" + *unfinished_ + "]未完成,重新备份";
    // A backup whose jobs could not all start is tried at every tick; its
    // line comes once a day.
    if (retry_quietly_) Report("retry", today, line);
    StartBackup(config, now, today, retry_quietly_ ? "" : line);
    return;
  }

  Schedule schedule = ReadSchedule(config, now, formats);
  if (schedule.lastdate_in_future) {
    Report(
        "future", today,
        "上次备份日期[" + schedule.lastdate_text + "]晚于今天[" + today + "],按到期处理");
  } else if (schedule.lastdate_unreadable) {
    Report("lastdate", today,
           "无法识别上次备份日期[" + schedule.lastdate_text + "](日期格式" +
               formats.short_date + "),按到期处理");
  }
  DateTime last = schedule.last;
  std::string last_shown = schedule.last_shown;
  if (unrecorded_ && Before(last, *unrecorded_)) {
    last = *unrecorded_;
    last_shown = FormatShortDate(last, formats);
  }
  const std::string& time = schedule.time_text;
  const auto minute = schedule.minute;
  if (!minute) {
    Report("time", today,
           "无法识别计划时间time=[" + time + "](应为02:30或02:30:00),不执行计划备份");
    return;
  }
  if (!has_pair) return;
  const long long days = DaysBetween(last, now);
  const long long interval = schedule.interval;
  const std::string this_minute = today + " " + std::to_string(MinuteOfDay(now));
  // An interval of 0 or less backs up at the minute whatever lastdate says.
  if (MinuteOfDay(now) == *minute && (interval <= 0 || days >= interval)) {
    if (scheduled_minute_started_ == this_minute) return;
    scheduled_minute_started_ = this_minute;
    StartBackup(config, now, today, "");
    return;
  }
  // Pairs that could not run are tried at the minute of each following day,
  // whatever interval says; the others wait for their turn.
  if (MinuteOfDay(now) == *minute) ForgetEditedPairs(config);
  if (MinuteOfDay(now) == *minute && !owed_.empty() &&
      scheduled_minute_started_ != this_minute) {
    scheduled_minute_started_ = this_minute;
    StartBackup(config, now, today, "", /*owed_only=*/true);
    return;
  }
  if (!MissedScheduledBackup(days, interval, *minute, now)) return;
  const std::string missed = "时间[" + time + "],上次备份[" + last_shown + "]";
  if (schedule.catch_up) {
    // Today's try backed up nothing; the next is at the configured minute.
    if (protected_nothing_on_ == today) return;
    StartBackup(config, now, today, "补做错过的计划备份：" + missed);
  } else {
    Report("missed", today, "错过计划备份：" + missed + ",未设catch_up=1,不补做");
  }
}

void BackupScheduler::StartBackup(IniFile& config, const DateTime& now,
                                  const std::string& today, const std::string& why,
                                  bool owed_only) {
  SetLogDate(today);
  // The mark goes first, so that a backup cut off anywhere is run again.
  if (!DirectoryExists(LogFolder())) CreateLogFolder(LogFolder());
  if (ProfileWriteString(BackupStatePath(), kStateSection, kStateKey, today)) {
    state_marked_ = true;
  } else {
    Report("state", today,
           "无法写入[" + BackupStatePath() + "],备份中断后不能自动重新备份");
  }
  unfinished_.reset();
  retry_quietly_ = false;
  if (!why.empty()) WriteLog(why);

  auto run = std::make_shared<Run>();
  run->day = now;
  run->number = ++started_count_;
  run->owed_only = owed_only;
  runs_.push_back(run);
  // The starter's own count ends with this function, whichever way it leaves.
  struct Release {
    Run& run;
    ~Release() { run.running.fetch_sub(1); }
  } release{*run};

  // Each value is read from the file at each use, as an edit made meanwhile
  // is meant to take effect.
  StartedPairs started;
  for (int n = 1;; ++n) {
    const std::string dir = "dir" + std::to_string(n);
    const std::string to_dir = "to_dir" + std::to_string(n);
    if (config.ReadText(kDirs, dir, "").empty()) break;
    if (config.ReadText(kDirs, to_dir, "").empty()) break;
    const std::string source = config.ReadText(kDirs, dir, "");
    const std::string target = config.ReadText(kDirs, to_dir, "");
    if (owed_only && !owed_.count(OwedKey(source, target))) continue;
    WriteLog("开始备份目录：[" + source + "]");
    // Compared as the system resolves them; a relative folder gets its
    // failure line from its job.
    const auto resolved_source = ResolveFolder(source);
    const auto resolved_target = ResolveFolder(target);
    if (resolved_source && resolved_target) {
      if (!DirectoryExists(*resolved_source)) {
        RefusePair(source, target, "源目录不存在");
        continue;
      }
      if (const std::string why = PairRefusal(*resolved_source, *resolved_target);
          !why.empty()) {
        RefusePair(source, target, why);
        continue;
      }
      // A missing target whose folder would now be made on another disk than
      // the one that held it: most likely its disk is not there, and the
      // backup would fill the disk its mount point lies on instead.
      if (!DirectoryExists(*resolved_target)) {
        const std::string recorded = ProfileReadString(
            BackupStatePath(), kVolumesSection, VolumeKey(*resolved_target), kMissing);
        const std::string nearest = NearestExistingFolder(*resolved_target);
        const auto volume = nearest.empty() ? std::nullopt : VolumeIdentity(nearest);
        if (recorded != kMissing && volume != recorded) {
          RefusePair(source, target,
                     "目标目录[" + target + "]不存在,所在的磁盘可能未连接");
          continue;
        }
      }
    }
    const std::string backup_folder =
        resolved_source && resolved_target
            ? MirrorFolder(*resolved_source, *resolved_target)
            : std::string();
    if (const std::string* first =
            backup_folder.empty() ? nullptr : started.Collision(backup_folder)) {
      RefusePair(source, target,
                 "与[" + *first + "]备份到同一目录[" + backup_folder + "]");
      continue;
    }
    if (!backup_folder.empty()) started.Add(source, backup_folder);
    if (resolved_target) run->targets.push_back(*resolved_target);
    Repay(source, target);
    run->running.fetch_add(1);
    try {
      TSearchFileThread(source, target, config, now).Start([run] {
        run->running.fetch_sub(1);
      });
    } catch (...) {
      run->running.fetch_sub(1);
      throw;
    }
  }
  run->all_started = true;
}

std::optional<int> ScheduledMinuteOf(std::string_view time,
                                     const LocaleFormats& formats) {
  return ScheduledMinute(time, formats);
}

}  // namespace bv
