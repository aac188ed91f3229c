// The last backups, read back from the activity log: each job's summary line
// (see README, "The summary line") with its start and its failure lines, and
// the backups of the last days for the settings window's chart. Pure text
// work on UTF-8 log texts, but for ReadRecentJobs. The status command and the
// settings window both read the log through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "service/log/log_lines.h"

namespace bv {

// One mirroring job as its log lines tell it: its summary (the source as the
// summary names it, ending with a separator), its start and its first
// failure lines.
struct JobRecord : LogSummary {
  // "<short date> <long time>" of the job's start line, or of its summary
  // line when the start line is not in the text.
  std::string started;
  // The job's first failure lines, without their time stamp.
  std::vector<std::string> first_failures;
  // False for a job whose start line has no summary after it: it is still
  // running, or it was cut off. Only its source and start are known.
  bool ended = true;
};

// How many failure lines a record keeps.
inline constexpr std::size_t kFailuresKept = 3;

// Every job with a summary line in one log file's text, in the order of their
// summaries, then the jobs that started and have no summary (ended false).
// A failure line belongs to the running job whose source holds the path it
// names, else to the job that started last. Lines that are not the log's own
// are passed over.
std::vector<JobRecord> ParseLogText(std::string_view text);

// The moment a log stamp ("<short date> <long time>") names, read with the
// pictures the service wrote it with, which may hold blanks and dots;
// nullopt when it does not read so. today supplies what ParseShortDate needs.
std::optional<DateTime> ReadLogStamp(std::string_view stamp, const LocaleFormats& formats,
                                     const DateTime& today);

// The last record whose source is the folder (compared as ResolveFolder
// gives it, as the file system compares names, and as the log stores it: on
// Windows a character the ANSI code page lacks is a '?' in the log);
// nullptr when none.
const JobRecord* LastJobOf(const std::vector<JobRecord>& jobs, const std::string& folder);
// The same, among the ended jobs and those that have not ended: the last
// start of the folder's backup.
const JobRecord* LastStartOf(const std::vector<JobRecord>& jobs,
                             const std::string& folder);

// One backup: the jobs that started together, in the same second.
struct BackupBar {
  // Whole days before today (0 = today).
  int days_ago = 0;
  std::int64_t files_copied = 0;
  bool failed = false;
};

// The backups of the last `days` days (today included), oldest first. Jobs
// must be in log order; those whose stamp does not read in formats, the
// service's, are left out, and so are those that have not ended.
std::vector<BackupBar> RecentBackups(const std::vector<JobRecord>& jobs,
                                     const LocaleFormats& formats, const DateTime& today,
                                     int days);

// The log files in folder (ending with a separator), oldest first by their
// last-write time.
struct LogFile {
  DateTime written;
  std::string path;
};
std::vector<LogFile> ListLogFiles(const std::string& folder);

// The jobs of the log files in folder (ending with a separator) written
// within the last `days` days, in log order: files by their last-write
// time, lines as they stand.
std::vector<JobRecord> ReadRecentJobs(const std::string& folder, const DateTime& today,
                                      int days);

}  // namespace bv
