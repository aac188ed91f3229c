/*
 * Rebuilds backup jobs from the activity log's text and answers questions about them. ParseLogText
 * pairs each job's start line with its summary and gathers the failure lines in between;
 * ReadRecentJobs runs it over every recent log file in the order they were written, so jobs come
 * out oldest first. LastJobOf, LastStartOf and RecentBackups all read that order, and
 * RecentBackups needs ReadLogStamp to turn each stamp text back into a moment with the user's
 * formats.
 */
#include "service/log/backup_history.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "platform/file_ops.h"
#include "platform/text.h"
#include "service/log/stored_text.h"
#include "service/mirror/path_mapping.h"

namespace bv {
namespace {

// A job between its start line and its summary.
struct RunningJob {
  std::string source;  // normalised
  std::string started;
  std::vector<std::string> failures;
};

}  // namespace

std::vector<JobRecord> ParseLogText(std::string_view text) {
  std::vector<JobRecord> jobs;
  std::vector<RunningJob> running;
  // Jobs of different sources may run at once, so several can be open between one start line and
  // its summary.
  ForEachLogLine(text, [&](std::string_view stamp, std::string_view message) {
    LogMessage read = ReadLogMessage(message);
    switch (read.kind) {
      case LogLineKind::kPairStart:
        running.push_back(
            {ResolveFolder(read.subject).value_or(std::string(read.subject)),
             std::string(stamp),
             {}});
        break;
      case LogLineKind::kSummary: {
        JobRecord job;
        static_cast<LogSummary&>(job) = std::move(read.summary);
        job.started = std::string(stamp);
        // The latest start of the same source is this job's.
        for (auto it = running.rbegin(); it != running.rend(); ++it) {
          if (!SamePathText(it->source, job.source)) continue;
          job.started = it->started;
          job.first_failures = std::move(it->failures);
          // The base of std::next(it) is the forward iterator to the element it points at.
          running.erase(std::next(it).base());
          break;
        }
        jobs.push_back(std::move(job));
        break;
      }
      case LogLineKind::kFailure:
      case LogLineKind::kPairNotRun: {
        if (running.empty()) break;
        // The last open job is the fallback owner; a later open job whose source contains the
        // failing folder replaces it, so the latest matching start wins.
        RunningJob* owner = &running.back();
        std::string folder_text(read.subject);
        folder_text += kPathSeparator;
        for (RunningJob& candidate : running) {
          if (PathIsWithin(folder_text, candidate.source)) owner = &candidate;
        }
        // Only the first kFailuresKept lines of a job are kept; later ones are dropped.
        if (owner->failures.size() < kFailuresKept) owner->failures.emplace_back(message);
        break;
      }
      default:
        break;
    }
  });
  // Starts with no summary are left over at the end: jobs still running or cut off, recorded as
  // not ended.
  for (RunningJob& job : running) {
    JobRecord record;
    record.source = std::move(job.source);
    record.started = std::move(job.started);
    record.first_failures = std::move(job.failures);
    record.ended = false;
    jobs.push_back(std::move(record));
  }
  return jobs;
}

namespace {

// The time of day in text, written after picture: its numbers in the order
// the picture has them, and an afternoon hour where the picture has "t" and
// writes the text with the hour 12 later.
std::optional<DateTime> ReadTimeOfDay(std::string_view text, std::string_view picture,
                                      const LocaleFormats& formats, DateTime day) {
  std::vector<int> numbers;
  // Digits are read in runs of at most three, so "1234" gives two numbers, 123 and 4, and the
  // count no longer matches the picture.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3;
         ++i, ++digits)
      value = value * 10 + (text[i] - '0');
    numbers.push_back(value);
  }
  std::vector<char> order;
  for (const char c : picture) {
    // Only the first h, m or s of the picture counts, with H taken as h.
    const char field = c == 'H' ? 'h' : c;
    if ((field == 'h' || field == 'm' || field == 's') &&
        std::find(order.begin(), order.end(), field) == order.end())
      order.push_back(field);
  }
  if (numbers.size() != order.size() || order.empty()) return std::nullopt;
  for (std::size_t i = 0; i < order.size(); ++i) {
    (order[i] == 'h' ? day.hour : order[i] == 'm' ? day.minute : day.second) = numbers[i];
  }
  // A 12-hour text reads the same hour for morning and afternoon: with "2:30:00" the hour 2 and
  // the hour 14 are each formatted back, and the one that reproduces the text exactly, marker
  // included, is taken.
  if (picture.find('t') != std::string_view::npos && day.hour <= 12) {
    for (const int hour : {day.hour % 12, day.hour % 12 + 12}) {
      DateTime candidate = day;
      candidate.hour = hour;
      if (FormatPicture(picture, candidate, formats.names) == text) return candidate;
    }
  }
  if (day.hour > 23 || day.minute > 59 || day.second > 59) return std::nullopt;
  return day;
}

}  // namespace

std::optional<DateTime> ReadLogStamp(std::string_view stamp, const LocaleFormats& formats,
                                     const DateTime& today) {
  // The date ends at one of the blanks, and the longest date that reads is
  // the one: a picture may hold blanks of its own.
  for (std::size_t blank = stamp.rfind(' '); blank != std::string_view::npos && blank > 0;
       blank = stamp.rfind(' ', blank - 1)) {
    try {
      const DateTime day = ParseShortDate(stamp.substr(0, blank), formats, today);
      if (auto moment =
              ReadTimeOfDay(stamp.substr(blank + 1), formats.long_time, formats, day))
        return moment;
    } catch (const std::runtime_error&) {
    }
  }
  return std::nullopt;
}

const JobRecord* LastJobOf(const std::vector<JobRecord>& jobs,
                           const std::string& folder) {
  const std::string wanted = AsTheLogStoresIt(ResolveFolder(folder).value_or(folder));
  // Only finished jobs count; an unfinished later start of the folder is passed over.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
    if (it->ended && SamePathText(it->source, wanted)) return &*it;
  return nullptr;
}

const JobRecord* LastStartOf(const std::vector<JobRecord>& jobs,
                             const std::string& folder) {
  const std::string wanted = AsTheLogStoresIt(ResolveFolder(folder).value_or(folder));
  const JobRecord* last = nullptr;
  // Unlike LastJobOf, a job still running counts as the last.
  for (const JobRecord& job : jobs)
    if (SamePathText(job.source, wanted)) last = &job;
  return last;
}

std::vector<BackupBar> RecentBackups(const std::vector<JobRecord>& jobs,
                                     const LocaleFormats& formats, const DateTime& today,
                                     int days) {
  std::vector<BackupBar> bars;
  std::string last_started;
  for (const JobRecord& job : jobs) {
    const auto started = ReadLogStamp(job.started, formats, today);
    if (!job.ended || !started) continue;
    const int days_ago = static_cast<int>(DaysBetween(*started, today));
    // Jobs stamped in the future or days or more days back are left out.
    if (days_ago < 0 || days_ago >= days) continue;
    // Consecutive jobs with the same start text become one bar: their copied files are summed, and
    // the bar is failed if any of them failed.
    if (bars.empty() || job.started != last_started) {
      bars.push_back({days_ago, 0, false});
      last_started = job.started;
    }
    bars.back().files_copied += job.files_copied;
    bars.back().failed = bars.back().failed || job.failures > 0;
  }
  return bars;
}

std::vector<LogFile> ListLogFiles(const std::string& folder) {
  std::vector<LogFile> files;
  ListFolder(folder, [&](const FolderEntry& entry) {
    const std::string name = entry.name;
    if (entry.is_folder || name.size() < 4 || name.substr(name.size() - 4) != ".log")
      return;
    // The folder must end with its separator, as the name is appended to it directly.
    const std::string path = folder + name;
    // A file whose time cannot be read is left out.
    if (const auto written = entry.stamp ? entry.stamp : ReadFileStamp(path))
      files.push_back({*written, path});
  });
  const auto key = [](const LogFile& f) {
    return std::tuple(f.written.year, f.written.month, f.written.day, f.written.hour,
                      f.written.minute, f.written.second, f.path);
  };
  // The path breaks ties between files with the same time, so the order never depends on the
  // listing.
  std::sort(files.begin(), files.end(),
            [&](const LogFile& a, const LogFile& b) { return key(a) < key(b); });
  return files;
}

std::vector<JobRecord> ReadRecentJobs(const std::string& folder, const DateTime& today,
                                      int days) {
  std::vector<JobRecord> jobs;
  for (const LogFile& file : ListLogFiles(folder)) {
    // The file's write time decides, so a file still written to within the span is read whole,
    // older lines too.
    if (DaysBetween(file.written, today) >= days) continue;
    const auto text = ReadLogFileText(file.path);
    if (!text) continue;
    for (JobRecord& job : ParseLogText(*text)) jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace bv
