// The last backups, read back from the activity log: each job's summary line
// (see README, "The summary line") with its start and its failure lines, and
// the backups of the last days for the settings window's chart. Pure text
// work on UTF-8 log texts, but for ReadRecentJobs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace bv {

// One mirroring job as its log lines tell it.
struct JobRecord {
  // The source folder as the summary names it (ending with a separator).
  std::string source;
  // "<short date> <long time>" of the job's start line, or of its summary
  // line when the start line is not in the text.
  std::string started;
  std::int64_t files_examined = 0;
  std::int64_t files_copied = 0;
  std::int64_t bytes_copied = 0;
  std::int64_t failures = 0;
  std::int64_t folder_links_skipped = 0;
  // Seconds, to a tenth, as the line gives them ("12.3").
  std::string duration;
  // The job's first failure lines, without their time stamp.
  std::vector<std::string> first_failures;
};

// How many failure lines a record keeps.
inline constexpr std::size_t kFailuresKept = 3;

// Every job with a summary line in one log file's text, in the order of their
// summaries. A failure line belongs to the running job whose source holds
// the path it names, else to the job that started last. Lines that are not
// the log's own are passed over.
std::vector<JobRecord> ParseLogText(std::string_view text);

// The date part of a started text: everything before its first blank.
std::string StartedDate(const std::string& started);

// The last record whose source is the folder (compared as ResolveFolder
// gives it, as the file system compares names); nullptr when none.
const JobRecord* LastJobOf(const std::vector<JobRecord>& jobs, const std::string& folder);

// One backup: the jobs that started together, in the same second.
struct BackupBar {
  // Whole days before today (0 = today).
  int days_ago = 0;
  std::int64_t files_copied = 0;
  bool failed = false;
};

// The backups of the last `days` days (today included), oldest first. Jobs
// must be in log order; those whose date does not read in the user's short
// date format are left out.
std::vector<BackupBar> RecentBackups(const std::vector<JobRecord>& jobs,
                                     const LocaleFormats& formats, const DateTime& today,
                                     int days);

// The jobs of the log files in folder (ending with a separator) written
// within the last `days` days, in log order: files by their last-write
// time, lines as they stand.
std::vector<JobRecord> ReadRecentJobs(const std::string& folder, const DateTime& today,
                                      int days);

}  // namespace bv
