// How every folder pair's backups went and when the next one is due, as the
// status command prints it and the settings window shows it. It is read from
// what the service wrote (jdbak.ini, its run state, its log), through the
// code the service writes them with; the service need not run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "service/log/backup_history.h"

namespace bv {

// Worst last: a pair's state is the first of refused, never, overdue,
// failures and clean that holds.
enum class PairState { kClean, kFailures, kOverdue, kNever, kRefused };

// "clean", "failures", "overdue", "never", "refused".
std::string_view PairStateName(PairState state);

struct PairStatus {
  int number = 0;
  // As jdbak.ini holds them.
  std::string source;
  std::string target;
  PairState state = PairState::kNever;
  // The pair's last backup that ended, and its start when its stamp reads.
  std::optional<JobRecord> last;
  std::optional<DateTime> last_start;
  // A backup of the pair has started since and not ended (it runs, or it was
  // cut off).
  bool started_since = false;
};

struct BackupStatus {
  std::string config_path;
  std::vector<PairStatus> pairs;
  // The next scheduled backup; none when the schedule cannot run (see
  // findings). When overdue, it lies in the past.
  std::optional<DateTime> next_due;
  bool overdue = false;
  // Why the service refuses jdbak.ini and backs up nothing; empty when it
  // does not.
  std::string refusal;
  // What the service found in its present run (the log since its last start
  // line): findings, refusals and missed backups, as the log words them.
  std::vector<std::string> findings;
  // The run state: the day a backup started that has not ended; empty when
  // none.
  std::string unfinished;
  // The jobs of the log files read, in log order, for a chart of the last
  // days (RecentBackups with ServiceFormats).
  std::vector<JobRecord> jobs;
  // Filled by the caller, which knows how to ask: the service's state in
  // words, and whether it runs (none when that cannot be told).
  std::string service;
  std::optional<bool> service_running;
};

// How long after its minute a scheduled backup counts as missed rather than
// about to start.
inline constexpr int kOverdueAfterMinutes = 2;

// Reads jdbak.ini and the log folder beside the program as of now. Dates in
// the log and lastdate are read with the service's pictures
// (ServiceFormats). Never throws for what it reads; what cannot be read is
// told as such.
BackupStatus ReadBackupStatus(const DateTime& now);

// 0 when every pair's last backup was clean and none is overdue; 1 when a
// pair had failures; 2 when a pair never ran, is overdue or is refused, and
// when no pair is configured.
int StatusExitCode(const BackupStatus& status);

struct StatusLine {
  std::string text;
  // A line about something that went wrong.
  bool failure = false;
};

// The status in words as of now, a line for the service, each finding and the
// schedule, then a line per pair with its first failure lines, in the
// system's language.
std::vector<StatusLine> StatusLines(const BackupStatus& status, const DateTime& now);

// The status for monitoring tools: an object with "service", "running",
// "config", "refusal", "findings", "next_due" and "pairs"; each pair has
// "number", "source", "target", "state", "last_start" (ISO 8601, local time,
// or null), "duration_seconds", "examined", "copied", "bytes", "failures",
// "first_failures" and "next_due".
std::string StatusJson(const BackupStatus& status);

// "yyyy-mm-ddThh:mm:ss".
std::string IsoDateTime(const DateTime& moment);

// The pictures the service writes its log and lastdate with, which differ
// from a user's own when the service runs under its own account: as the
// service recorded them in its run state, else the caller's.
LocaleFormats ServiceFormats();
// Records formats as the service's, in its run state. Main thread of the
// service, before its first tick.
void RecordServiceFormats(const LocaleFormats& formats);

}  // namespace bv
