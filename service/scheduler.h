// The backup schedule: run once a second on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/profile.h"
#include "service/config/config_file.h"

namespace bv {

class BackupScheduler {
 public:
  // One tick: decides from the configuration whether a backup is due and, when
  // it is, starts one mirroring job per folder pair. A backup is due at the
  // configured minute of a day that has come, when jdbak.ini asks for one
  // (now_bak), with catch_up=1 at the first tick after a scheduled minute
  // that passed without a backup, and at once when a backup that started
  // has not ended (the service was stopped or the machine went down meanwhile).
  // lastdate is written once every job of a backup has ended, and only for a
  // backup that started at least one job. A jdbak.ini changed within the
  // last two seconds may be written halfway: it is neither acted on nor
  // rewritten until it has settled. Without a folder pair nothing starts.
  // What keeps a backup from starting is logged and warned about once a day
  // while it lasts; what is amiss in the file, once after each change.
  // Throws std::runtime_error for the failures the host must report.
  void Tick(IniFile& config);

  // Whether jobs of a backup started here are still running.
  bool Running() const;

 private:
  struct Run;

  // Writes lastdate for the backups whose jobs have all ended, notes those
  // that could not start all their jobs, and forgets the unfinished mark once
  // nothing is left to finish.
  void CollectEndedRuns(IniFile& config, const std::string& today);
  // Starts a backup of every folder pair, or of the owed ones alone; why,
  // when not empty, is logged before the first pair.
  void StartBackup(IniFile& config, const DateTime& now, const std::string& today,
                   const std::string& why, bool owed_only = false);
  // Logs and warns text, unless the same kind was reported today already.
  void Report(const std::string& kind, const std::string& today, const std::string& text);
  // Logs and warns what is amiss in the file, when it changed since the last
  // look.
  void CheckConfiguration(IniFile& config, const std::string& today,
                          const std::optional<ProfileVersion>& version);
  // Remembers the file as the service's own write left it.
  void NoteOwnWrite(const IniFile& config);
  // Writes the failure line of a pair that is not backed up, warns, and owes
  // it.
  void RefusePair(const std::string& source, const std::string& target,
                  const std::string& reason);
  // The pair runs: it is owed no more.
  void Repay(const std::string& source, const std::string& target);
  // The owed pairs that the state file holds from an earlier run.
  void ReadOwed();
  // A pair owed that is configured no more, or edited to another source or
  // target, is owed nothing.
  void ForgetEditedPairs(const IniFile& config);
  // Whether a now_bak=1 order may start a backup: not while one it started
  // could not be removed from the file.
  bool TakeNowBakOrder(IniFile& config, const std::string& today);

  std::vector<std::shared_ptr<Run>> runs_;
  // What the previous run of the process (or of the last one, from the state
  // file) left undone: the day that backup started, empty when nothing.
  std::optional<std::string> unfinished_;
  bool state_read_ = false;
  // Whether the state file may hold the mark.
  bool state_marked_ = false;
  // A backup whose jobs could not all be started is tried again at each tick,
  // and its line is reported once a day instead of each time.
  bool retry_quietly_ = false;
  // Backups are numbered as they start; the newest that ended is the one
  // whose day lastdate holds, so that an older one that ends later never
  // writes its day over it. By the order of starts, not by their days: after
  // the clock is set back, the newer backup has the earlier day.
  std::uint64_t started_count_ = 0;
  std::uint64_t newest_ended_ = 0;
  // The day a backup that started no job at all (every pair refused) was
  // tried: not recorded, it is owed, and tried again at the next configured
  // minute rather than at every tick.
  std::string protected_nothing_on_;
  // The pairs that could not run at all (missing source, refused, target
  // disk missing), by their keys in the state file, which holds them too:
  // tried again at the configured minute of each following day until they
  // run, also by the next run of the service.
  std::set<std::string> owed_;
  // The day of a backup that ended but could not be written to lastdate,
  // which counts in its place until a write succeeds. An edit of lastdate
  // counts otherwise, whatever backups ran.
  std::optional<DateTime> unrecorded_;
  // "<day> <minute>" of the last backup started at its scheduled minute, so
  // that one minute starts one scheduled backup.
  std::string scheduled_minute_started_;
  // A now_bak order that was taken although its removal failed: the
  // now_bak=1 in the file is that order until a removal succeeds, which
  // starts nothing.
  bool now_bak_taken_ = false;
  // The identity of jdbak.ini as the service's last write of it left it.
  std::string own_write_;
  // The identity of jdbak.ini when its findings were last reported.
  std::optional<std::string> checked_version_;
  // What the last look at the file found amiss, each reported when it first
  // appeared.
  std::vector<std::string> reported_findings_;
  // For each kind of report, the day it was last made; only memory, so a
  // restarted service reports again.
  std::map<std::string, std::string> reported_on_;
};

// The schedule as a tick reads it from jdbak.ini.
struct Schedule {
  // lastdate as written; empty when it is missing.
  std::string lastdate_text;
  bool lastdate_missing = false;
  bool lastdate_unreadable = false;
  bool lastdate_in_future = false;
  // The day days are counted from: lastdate, or 2004-1-1 when it is missing,
  // cannot be read or lies after today (a backup is due then).
  DateTime last;
  // lastdate as the lines show it: in the short date format where it reads.
  std::string last_shown;
  std::string time_text;
  // The minute of the day time names; nullopt when it cannot be read.
  std::optional<int> minute;
  long long interval = 1;
  bool catch_up = false;
};
Schedule ReadSchedule(const IniFile& config, const DateTime& now,
                      const LocaleFormats& formats);

// When the schedule starts its next backup, seen at now: the configured minute
// of the first day whose distance from the last backup reaches interval
// (today's while its minute is still to come), now for a missed backup that
// catch_up makes up. nullopt when time cannot be read. A now_bak order or an
// unfinished backup, which start at the next tick, are not looked at.
std::optional<DateTime> NextScheduledBackup(const Schedule& schedule,
                                            const DateTime& now);

// Where the service keeps the mark of a backup that has started and not yet
// ended: a small INI file in the log folder.
std::string BackupStatePath();

// The minute of the day that a configured time names, as Tick reads it; none
// for a time that cannot be scheduled.
std::optional<int> ScheduledMinuteOf(std::string_view time, const LocaleFormats& formats);

}  // namespace bv
