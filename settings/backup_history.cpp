/*
 * Reads mirroring jobs back out of activity log text and summarises them for the settings window.
 * ParseLogText walks the lines: a start line opens a running job, a failure line is attached to a
 * running job, and a summary line closes a job into a JobRecord. ReadRecentJobs feeds it the
 * recent log files in write order. LastJobOf and RecentBackups then look up or group those
 * records, and both rely on the records staying in log order.
 */
#include "settings/backup_history.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <tuple>

#include "platform/file_ops.h"
#include "platform/text.h"
#include "service/mirror/path_mapping.h"
#include "settings/stored_text.h"

namespace bv {
namespace {

// Markers of the three message kinds the parser knows: a job's start, its summary and a failure.
// Any other message is ignored.
constexpr std::string_view kStartPrefix = "开始备份目录：[";
constexpr std::string_view kSummaryPrefix = "目录[";
constexpr std::string_view kSummaryMark = "]备份统计:";
constexpr std::string_view kFailureMark = " 备份失败,原因:";

struct Line {
  std::string_view stamp;
  std::string_view message;
};

// "[<stamp>] <message>"; false for a line of another form.
bool SplitLine(std::string_view line, Line& out) {
  if (line.empty() || line.front() != '[') return false;
  // The stamp ends at the first "] ", so "[2024-3-5 9:08:07] text" gives the stamp "2024-3-5
  // 9:08:07" and the message "text".
  const std::size_t end = line.find("] ");
  if (end == std::string_view::npos) return false;
  out.stamp = line.substr(1, end - 1);
  out.message = line.substr(end + 2);
  return true;
}

// Reads "<label><digits><unit>" at the front of text and moves past it.
bool TakeNumber(std::string_view& text, std::string_view label, std::string_view unit,
                std::int64_t& value) {
  if (text.substr(0, label.size()) != label) return false;
  text.remove_prefix(label.size());
  // std::from_chars accepts an optional minus sign and digits, but no plus sign or blanks. On
  // failure the label is already consumed, which does not matter because every caller gives up on
  // false.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (text.substr(0, unit.size()) != unit) return false;
  text.remove_prefix(unit.size());
  return true;
}

bool ParseSummary(std::string_view message, JobRecord& job) {
  if (message.substr(0, kSummaryPrefix.size()) != kSummaryPrefix) return false;
  // The last occurrence of the mark is used, so a source folder whose name contains the mark text
  // still splits correctly.
  const std::size_t mark = message.rfind(kSummaryMark);
  if (mark == std::string_view::npos) return false;
  job.source =
      std::string(message.substr(kSummaryPrefix.size(), mark - kSummaryPrefix.size()));
  std::string_view rest = message.substr(mark + kSummaryMark.size());
  // The counts must come in this fixed order, each with its label and unit. For example "检查文件12个,"
  // sets files_examined to 12 and leaves the next label at the front.
  if (!TakeNumber(rest, "检查文件", "个,", job.files_examined) ||
      !TakeNumber(rest, "复制文件", "个,", job.files_copied) ||
      !TakeNumber(rest, "共", "字节,", job.bytes_copied) ||
      !TakeNumber(rest, "失败", "个,", job.failures) ||
      !TakeNumber(rest, "跳过文件夹链接", "个,", job.folder_links_skipped))
    return false;
  constexpr std::string_view kTime = "用时", kSeconds = "秒";
  if (rest.substr(0, kTime.size()) != kTime ||
      rest.size() < kTime.size() + kSeconds.size() ||
      rest.substr(rest.size() - kSeconds.size()) != kSeconds)
    return false;
  // The duration is kept as the text between the time label and the final unit; it is not checked
  // as a number.
  job.duration = std::string(
      rest.substr(kTime.size(), rest.size() - kTime.size() - kSeconds.size()));
  return true;
}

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
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final line without a newline is taken whole; otherwise end + 1 also removes the newline
    // itself.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // CRLF logs leave a carriage return on each line. Dropping it lets the checks below see the
    // closing ']'.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Line parts;
    if (!SplitLine(line, parts)) continue;
    const std::string_view message = parts.message;

    // The prefix test comes first, so back() is never reached for an empty message.
    if (message.substr(0, kStartPrefix.size()) == kStartPrefix && message.back() == ']') {
      const std::string_view folder =
          message.substr(kStartPrefix.size(), message.size() - kStartPrefix.size() - 1);
      // Sources are stored resolved so they compare like the summary's source. A folder that does
      // not resolve is kept as written.
      running.push_back({ResolveFolder(folder).value_or(std::string(folder)),
                         std::string(parts.stamp),
                         {}});
      continue;
    }
    JobRecord job;
    if (ParseSummary(message, job)) {
      // Without a matching start line, the job's start is the summary's own stamp and the job has
      // no failure lines.
      job.started = std::string(parts.stamp);
      // The latest start of the same source is this job's.
      for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (!SamePathText(it->source, job.source)) continue;
        job.started = it->started;
        job.first_failures = std::move(it->failures);
        // std::next(it).base() is the forward iterator to the element it points at, so the matched
        // job itself is removed.
        running.erase(std::next(it).base());
        break;
      }
      jobs.push_back(std::move(job));
      continue;
    }
    const std::size_t failure = message.find(kFailureMark);
    if (failure != std::string_view::npos && !running.empty()) {
      const std::string_view path = message.substr(0, failure);
      // The default owner is the job that started last. The loop then prefers the last-started job
      // whose source contains the path. Appending the separator lets a path equal to a source
      // count as inside it.
      RunningJob* owner = &running.back();
      for (RunningJob& candidate : running) {
        std::string folder_text(path);
        folder_text += kPathSeparator;
        if (PathIsWithin(folder_text, candidate.source)) owner = &candidate;
      }
      // Only the first kFailuresKept lines (3) are kept, without their stamp. Failure lines with
      // no running job are dropped.
      if (owner->failures.size() < kFailuresKept) owner->failures.emplace_back(message);
    }
  }
  return jobs;
}

std::string StartedDate(const std::string& started) {
  // Without a blank, find gives npos and the whole text is returned.
  return started.substr(0, started.find(' '));
}

const JobRecord* LastJobOf(const std::vector<JobRecord>& jobs,
                           const std::string& folder) {
  const std::string wanted = ResolveFolder(folder).value_or(folder);
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
    if (SamePathText(it->source, wanted)) return &*it;
  return nullptr;
}

std::vector<BackupBar> RecentBackups(const std::vector<JobRecord>& jobs,
                                     const LocaleFormats& formats, const DateTime& today,
                                     int days) {
  std::vector<BackupBar> bars;
  std::string last_started;
  for (const JobRecord& job : jobs) {
    int days_ago = 0;
    try {
      // ParseShortDate reports an unreadable date with std::runtime_error, and such a job is
      // skipped.
      const DateTime date = ParseShortDate(StartedDate(job.started), formats, today);
      days_ago = static_cast<int>(DaysBetween(date, today));
    } catch (const std::runtime_error&) {
      continue;
    }
    // With days at 30, jobs from today (0) up to 29 days ago are kept.
    if (days_ago < 0 || days_ago >= days) continue;
    // Only consecutive jobs with the same start text merge into one bar. Their copies add up, and
    // one failing job marks the whole bar failed.
    if (bars.empty() || job.started != last_started) {
      bars.push_back({days_ago, 0, false});
      last_started = job.started;
    }
    bars.back().files_copied += job.files_copied;
    bars.back().failed = bars.back().failed || job.failures > 0;
  }
  return bars;
}

std::vector<JobRecord> ReadRecentJobs(const std::string& folder, const DateTime& today,
                                      int days) {
  struct LogFile {
    DateTime written;
    std::string path;
  };
  std::vector<LogFile> files;
  ListFolder(folder, [&](const FolderEntry& entry) {
    const std::string name = entry.name;
    if (entry.is_folder || name.size() < 4 || name.substr(name.size() - 4) != ".log")
      return;
    const std::string path = folder + name;
    const auto written = entry.stamp ? entry.stamp : ReadFileStamp(path);
    // A file's time comes from the listing when it has one, otherwise from the file itself. Files
    // whose time cannot be read are left out.
    if (written && DaysBetween(*written, today) < days) files.push_back({*written, path});
  });
  // Sorting by write time, with the path as tie-breaker, gives a fixed order even for files
  // written in the same second.
  const auto key = [](const LogFile& f) {
    return std::tuple(f.written.year, f.written.month, f.written.day, f.written.hour,
                      f.written.minute, f.written.second, f.path);
  };
  std::sort(files.begin(), files.end(),
            [&](const LogFile& a, const LogFile& b) { return key(a) < key(b); });
  std::vector<JobRecord> jobs;
  for (const LogFile& file : files) {
    const auto text = ReadLogFileText(file.path);
    // An unreadable file is skipped and the remaining files are still parsed.
    if (!text) continue;
    for (JobRecord& job : ParseLogText(*text)) jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace bv
