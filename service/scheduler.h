// The backup schedule: run once a second on the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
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
  // lastdate is written once every job of a backup has ended. What keeps a
  // backup from starting is logged and warned about once a day while it
  // lasts. Throws std::runtime_error for the failures the host must report.
  void Tick(IniFile& config);

  // Whether jobs of a backup started here are still running.
  bool Running() const;

 private:
  struct Run;

  // Writes lastdate for the backups whose jobs have all ended, notes those
  // that could not start all their jobs, and forgets the unfinished mark once
  // nothing is left to finish.
  void CollectEndedRuns(IniFile& config, const std::string& today);
  // Starts a backup of every folder pair; why, when not empty, is logged
  // before the first pair.
  void StartBackup(IniFile& config, const DateTime& now, const std::string& today,
                   const std::string& why);
  // Logs and warns text, unless the same kind was reported today already.
  void Report(const std::string& kind, const std::string& today, const std::string& text);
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
  // The start of the newest backup that ended, so that an older one that
  // ends later never writes its day over it.
  std::optional<DateTime> newest_ended_;
  // The day of a backup that ended but could not be written to lastdate,
  // which counts in its place until a write succeeds. An edit of lastdate
  // counts otherwise, whatever backups ran.
  std::optional<DateTime> unrecorded_;
  // "<day> <minute>" of the last backup started at its scheduled minute, so
  // that one minute starts one scheduled backup.
  std::string scheduled_minute_started_;
  // A now_bak order whose removal failed: it is not taken again until the
  // key could be removed.
  bool now_bak_stuck_ = false;
  // For each kind of report, the day it was last made; only memory, so a
  // restarted service reports again.
  std::map<std::string, std::string> reported_on_;
};

// Where the service keeps the mark of a backup that has started and not yet
// ended: a small INI file in the log folder.
std::string BackupStatePath();

// The minute of the day that a configured time names, as Tick reads it; none
// for a time that cannot be scheduled.
std::optional<int> ScheduledMinuteOf(std::string_view time, const LocaleFormats& formats);

}  // namespace bv
