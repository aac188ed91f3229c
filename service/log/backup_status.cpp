/*
 * Builds the status that the status command and the settings window show. ReadBackupStatus reads
 * jdbak.ini, the service's recorded date and time pictures, its run state and the recent log
 * files, and judges each configured folder pair against the schedule's due moment. StatusExitCode,
 * StatusLines and StatusJson only turn a finished BackupStatus into an exit code, display lines or
 * JSON, and read nothing themselves. ServiceFormats and RecordServiceFormats share one run-state
 * section, so log stamps and lastdate are read back with the pictures they were written in.
 */
#include "service/log/backup_status.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "service/config/config_file.h"
#include "service/log/activity_log.h"
#include "service/log/log_lines.h"
#include "service/log/stored_text.h"
#include "service/scheduler.h"

namespace bv {
namespace {

// Sections of jdbak.ini: the schedule's interval is read from the first, the numbered
// dir<n>/to_dir<n> pairs from the second.
constexpr char kConfig[] = "bak_config";
constexpr char kDirs[] = "bak_dir";
// The service's pictures in its run state.
constexpr char kFormatsSection[] = "service";

// Days counted from 1 March of year 0, so that leap days come last.
long long DayNumber(const DateTime& d) {
  // For 1 January of year 1: y is 0, era 0, the month maps to index 10, so day_of_year is
  // (153*10+2)/5 = 306 and the result is 306; 1 March of year 0 gives 0. The y - 399 step floors
  // negative years into their own 400-year era.
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Every 400-year era holds exactly 146097 days, so eras add linearly.
  return static_cast<long long>(era) * 146097 + day_of_era;
}

// Inverse of DayNumber: n is split into a 400-year era, then the year within it (the divisions by
// 1460, 36524 and 146096 undo the leap-day counts), then a March-based month index mp where 0 is
// March and 10 is January; 306 gives back 1 January of year 1.
DateTime FromDayNumber(long long n) {
  const long long era = (n >= 0 ? n : n - 146096) / 146097;
  const long long day_of_era = n - era * 146097;
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long mp = (5 * day_of_year + 2) / 153;
  DateTime d;
  d.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(year_of_era + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

// Keeps only the date of day and sets hour and minute from minutes since midnight, so 135 gives
// 02:15.
DateTime AtMinute(const DateTime& day, int minute_of_day) {
  DateTime moment{day.year, day.month, day.day};
  moment.hour = minute_of_day / 60;
  moment.minute = minute_of_day % 60;
  return moment;
}

long long SecondsOf(const DateTime& m) {
  // One running count of seconds, so moments compare exactly across month and year ends.
  return ((DayNumber(m) * 24 + m.hour) * 60 + m.minute) * 60 + m.second;
}

bool Before(const DateTime& a, const DateTime& b) { return SecondsOf(a) < SecondsOf(b); }

// The moment from which the schedule wants a backup that has not run: the
// configured minute of the day lastdate plus the interval (at least one day)
// reaches, as the scheduler counts it. None when the time cannot be read.
std::optional<DateTime> DueMoment(const IniFile& config, const LocaleFormats& formats,
                                  const DateTime& now) {
  // ReadSchedule supplies lastdate, the interval in days and the configured minute of day; without
  // a readable minute nothing is due.
  const Schedule schedule = ReadSchedule(config, now, formats);
  if (!schedule.minute) return std::nullopt;
  // Example: lastdate on day D, interval 3 and minute 120 give day D+3 at 02:00; an interval of 0
  // or below is raised to one day here.
  DateTime due = AtMinute(
      FromDayNumber(DayNumber(schedule.last) + std::max(schedule.interval, 1LL)),
      *schedule.minute);
  // An interval of 0 or less backs up at the minute of every day.
  if (schedule.interval <= 0) {
    // Today's minute replaces due only while it has not yet passed and lies before due; once it
    // has passed, due stays on the day after lastdate.
    const DateTime today = AtMinute(now, *schedule.minute);
    if (!Before(today, now) && Before(today, due)) due = today;
  }
  return due;
}

// The messages the service wrote of what it found, since its last start line
// in the newest log file.
std::vector<std::string> FindingsInForce(const std::string& folder) {
  std::vector<std::string> findings;
  // ListLogFiles returns oldest first, so back() is the newest file; no files or an unreadable
  // newest file yields no findings.
  const std::vector<LogFile> files = ListLogFiles(folder);
  if (files.empty()) return findings;
  const auto text = ReadLogFileText(files.back().path);
  if (!text) return findings;
  ForEachLogLine(*text, [&](std::string_view, std::string_view message) {
    switch (ReadLogMessage(message).kind) {
      case LogLineKind::kProgramStart:
        // A program start line begins a new run, so what earlier runs reported is dropped.
        findings.clear();
        break;
      case LogLineKind::kRefusal:
      case LogLineKind::kFinding:
      case LogLineKind::kMissedBackup:
        // A message repeated within a run is kept once, in the order it was first seen.
        if (std::find(findings.begin(), findings.end(), message) == findings.end())
          findings.emplace_back(message);
        break;
      default:
        break;
    }
  });
  return findings;
}

std::string Number(std::int64_t n) { return std::to_string(n); }

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonMoment(const std::optional<DateTime>& moment) {
  // An absent moment becomes the JSON literal null, not a quoted string.
  return moment ? JsonText(IsoDateTime(*moment)) : "null";
}

std::string ShownMoment(const DateTime& moment) {
  // Minute precision for display; seconds are left out.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", moment.year, moment.month,
                moment.day, moment.hour, moment.minute);
  return text;
}

}  // namespace

std::string_view PairStateName(PairState state) {
  switch (state) {
    case PairState::kClean:
      return "clean";
    case PairState::kFailures:
      return "failures";
    case PairState::kOverdue:
      return "overdue";
    case PairState::kNever:
      return "never";
    case PairState::kRefused:
      return "refused";
  }
  // The return after the switch covers values outside the enum.
  return "never";
}

std::string IsoDateTime(const DateTime& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", m.year, m.month,
                m.day, m.hour, m.minute, m.second);
  return text;
}

LocaleFormats ServiceFormats() {
  // Each picture falls back to the current environment's when the run state lacks it, so a status
  // read before the service recorded anything uses the caller's own formats.
  LocaleFormats formats = CurrentEnv().Formats();
  const std::string path = BackupStatePath();
  formats.short_date =
      ProfileReadString(path, kFormatsSection, "short_date", formats.short_date);
  formats.long_time =
      ProfileReadString(path, kFormatsSection, "long_time", formats.long_time);
  formats.time_separator =
      ProfileReadString(path, kFormatsSection, "time_separator", formats.time_separator);
  return formats;
}

void RecordServiceFormats(const LocaleFormats& formats) {
  const std::string path = BackupStatePath();
  const std::pair<const char*, const std::string*> values[] = {
      {"short_date", &formats.short_date},
      {"long_time", &formats.long_time},
      {"time_separator", &formats.time_separator}};
  // Written only when they changed, so a start rewrites nothing.
  for (const auto& [key, value] : values) {
    // The "\n" default makes a missing key differ even from an empty picture, so every picture is
    // written the first time.
    if (ProfileReadString(path, kFormatsSection, key, "\n") != *value)
      ProfileWriteString(path, kFormatsSection, key, *value);
  }
}

BackupStatus ReadBackupStatus(const DateTime& now) {
  BackupStatus status;
  // jdbak.ini is always taken from the program's folder, whatever the working directory.
  status.config_path = ProgramFolder() + "jdbak.ini";
  IniFile config(status.config_path);
  const LocaleFormats formats = ServiceFormats();

  // The service's own checks, so that what it would refuse shows as refused
  // whether or not it runs.
  const ProfileTrust trust = CheckProfileTrust(status.config_path);
  // A trust refusal is reported only when it names what is unsafe; otherwise an unreadable file is
  // the refusal. Either one makes every pair kRefused and skips the schedule.
  if (trust.refuse && !trust.unsafe.empty()) {
    status.refusal = "其他用户可以修改" + trust.unsafe;
  } else if (ProfileProbe(status.config_path) == ProfileAccess::kUnreadable) {
    status.refusal = "无法读取";
  }

  const std::string folder = LogFolder() + kPathSeparator;
  status.findings = FindingsInForce(folder);
  // The run-state key holding the start of a backup that has not ended; empty when the key is
  // absent.
  status.unfinished = ProfileReadString(BackupStatePath(), "backup", "unfinished", "");

  const auto due =
      status.refusal.empty() ? DueMoment(config, formats, now) : std::nullopt;
  status.next_due = due;
  // Overdue only when now is more than kOverdueAfterMinutes*60 seconds past due: 120 seconds after
  // due is not yet overdue, 121 seconds is.
  const bool schedule_missed =
      due && SecondsOf(*due) + kOverdueAfterMinutes * 60 < SecondsOf(now);

  // Every log file since the last backup could have been written, and a
  // month more for the chart and the history.
  const long long interval =
      std::max<long long>(config.ReadNumber(kConfig, "interval", 1), 1);
  // Example: an interval of 7 reads 7*2+31 = 45 days of logs, and the smallest interval, 1, reads
  // 33; the 3660 cap keeps a huge interval from reading years of files and keeps the int cast in
  // range.
  const int days = static_cast<int>(std::min<long long>(interval * 2 + 31, 3660));
  status.jobs = ReadRecentJobs(folder, now, days);
  const std::vector<JobRecord>& jobs = status.jobs;

  // Pairs are numbered from 1 and read until the first number whose source or target is empty, so
  // a gap in the numbering ends the list.
  for (int n = 1;; ++n) {
    PairStatus pair;
    pair.number = n;
    pair.source = config.ReadText(kDirs, "dir" + std::to_string(n), "");
    pair.target = config.ReadText(kDirs, "to_dir" + std::to_string(n), "");
    if (pair.source.empty() || pair.target.empty()) break;
    // last is the pair's last ended job; its start stamp may fail to read, leaving last_start
    // empty while last is set.
    if (const JobRecord* last = LastJobOf(jobs, pair.source)) {
      pair.last = *last;
      pair.last_start = ReadLogStamp(last->started, formats, now);
    }
    // LastStartOf also sees jobs without a summary, so a running or cut-off backup counts as the
    // latest start.
    const JobRecord* latest = LastStartOf(jobs, pair.source);
    pair.started_since = latest != nullptr && !latest->ended;
    const auto latest_start =
        latest ? ReadLogStamp(latest->started, formats, now) : std::nullopt;
    // A start at or after due means the missed schedule was taken up for this pair, even if that
    // job has not ended yet.
    const bool backed_up_since_due = due && latest_start && !Before(*latest_start, *due);
    // Checked in the order given in PairState's comment and the first that holds wins, so a pair
    // with failures that is also overdue shows kOverdue.
    if (!status.refusal.empty()) {
      pair.state = PairState::kRefused;
    } else if (!pair.last) {
      pair.state = PairState::kNever;
    } else if (schedule_missed && !backed_up_since_due) {
      pair.state = PairState::kOverdue;
    } else if (pair.last->failures > 0) {
      pair.state = PairState::kFailures;
    } else {
      pair.state = PairState::kClean;
    }
    // One overdue pair marks the whole status overdue.
    status.overdue = status.overdue || pair.state == PairState::kOverdue;
    status.pairs.push_back(std::move(pair));
  }
  return status;
}

int StatusExitCode(const BackupStatus& status) {
  // 2 outranks 1: once a pair that is neither clean nor failures sets 2, a later failures pair
  // cannot lower it, because max keeps 2; no pairs at all is 2.
  if (status.pairs.empty()) return 2;
  int code = 0;
  for (const PairStatus& pair : status.pairs) {
    if (pair.state == PairState::kFailures) code = std::max(code, 1);
    if (pair.state != PairState::kClean && pair.state != PairState::kFailures) code = 2;
  }
  return code;
}

std::vector<StatusLine> StatusLines(const BackupStatus& status, const DateTime& now) {
  std::vector<StatusLine> lines;
  // The service line counts as a failure only when the service is known not to run; an unknown
  // state is not flagged.
  if (!status.service.empty())
    lines.push_back({status.service, status.service_running == false});
  if (!status.refusal.empty()) {
    lines.push_back(
        {"拒绝按[" + status.config_path + "]备份:" + status.refusal + ",不执行任何备份",
         true});
  }
  for (const std::string& finding : status.findings) lines.push_back({finding, true});
  if (status.pairs.empty())
    lines.push_back({"[" + status.config_path + "]中没有可备份的目录对", true});
  // The schedule line reads as overdue, as past due but not marked overdue, or as upcoming. With
  // no next_due a line is added only when nothing was refused, since a refusal already says why
  // nothing is scheduled.
  if (status.pairs.empty()) {
    // Nothing is scheduled without a pair.
  } else if (status.next_due) {
    const bool past = Before(*status.next_due, now);
    lines.push_back({(status.overdue ? "计划备份过期未执行,应于"
                      : past         ? "计划备份已到期,自"
                                     : "下次计划备份:") +
                         ShownMoment(*status.next_due),
                     status.overdue});
  } else if (status.refusal.empty()) {
    lines.push_back({"没有可执行的计划备份", true});
  }
  // An unfinished backup is reported for information and not flagged as a failure.
  if (!status.unfinished.empty())
    lines.push_back({"[" + status.unfinished + "]开始的备份尚未结束", false});
  for (const PairStatus& pair : status.pairs) {
    const std::string name = "第" + Number(pair.number) + "对 " + pair.source + ": ";
    std::string state;
    switch (pair.state) {
      case PairState::kClean:
        state = "正常";
        break;
      case PairState::kFailures:
        state = "有失败";
        break;
      case PairState::kOverdue:
        state = "过期未备份";
        break;
      case PairState::kNever:
        state = "从未备份";
        break;
      case PairState::kRefused:
        state = "拒绝备份";
        break;
    }
    const std::string running = pair.started_since ? ",备份进行中" : "";
    const bool bad = pair.state != PairState::kClean;
    // A pair with no ended job gets only its name and state, plus the running note.
    if (!pair.last) {
      lines.push_back({name + state + running, bad});
      continue;
    }
    const JobRecord& job = *pair.last;
    lines.push_back({name + state + "," + job.started + " 开始,检查" +
                         Number(job.files_examined) + "个文件,复制" +
                         Number(job.files_copied) + "个,共" + Number(job.bytes_copied) +
                         "字节,失败" + Number(job.failures) + "个,用时" + job.duration +
                         "秒" + running,
                     bad});
    // The job's first failure lines follow its pair line, indented four spaces.
    for (const std::string& failure : job.first_failures)
      lines.push_back({"    " + failure, true});
  }
  return lines;
}

std::string StatusJson(const BackupStatus& status) {
  // Built by hand in a fixed key order; running is null when the service state is unknown.
  std::string json =
      "{\"service\":" + JsonText(status.service) + ",\"running\":" +
      (status.service_running ? (*status.service_running ? "true" : "false") : "null") +
      ",\"config\":" + JsonText(status.config_path) +
      ",\"refusal\":" + (status.refusal.empty() ? "null" : JsonText(status.refusal)) +
      ",\"findings\":[";
  for (std::size_t i = 0; i < status.findings.size(); ++i)
    json += (i ? "," : "") + JsonText(status.findings[i]);
  json += "],\"next_due\":" + JsonMoment(status.next_due) +
          ",\"overdue\":" + (status.overdue ? "true" : "false") + ",\"pairs\":[";
  for (std::size_t i = 0; i < status.pairs.size(); ++i) {
    const PairStatus& pair = status.pairs[i];
    json += i ? ",{" : "{";
    json += "\"number\":" + Number(pair.number) + ",\"source\":" + JsonText(pair.source) +
            ",\"target\":" + JsonText(pair.target) +
            ",\"state\":" + JsonText(PairStateName(pair.state)) +
            ",\"last_start\":" + JsonMoment(pair.last_start);
    if (pair.last) {
      const JobRecord& job = *pair.last;
      // duration goes in unquoted as the summary line gave it, e.g. 12.3; an empty one becomes
      // null.
      json += ",\"duration_seconds\":" + (job.duration.empty() ? "null" : job.duration) +
              ",\"examined\":" + Number(job.files_examined) +
              ",\"copied\":" + Number(job.files_copied) +
              ",\"bytes\":" + Number(job.bytes_copied) +
              ",\"failures\":" + Number(job.failures) + ",\"first_failures\":[";
      for (std::size_t f = 0; f < job.first_failures.size(); ++f)
        json += (f ? "," : "") + JsonText(job.first_failures[f]);
      json += "]";
    } else {
      // A pair with no ended job still carries every key, with zero counts, so consumers see one
      // shape.
      json +=
          ",\"duration_seconds\":null,\"examined\":0,\"copied\":0,\"bytes\":0,"
          "\"failures\":0,\"first_failures\":[]";
    }
    // next_due is the status-wide moment, repeated in every pair.
    json += ",\"running\":" + std::string(pair.started_since ? "true" : "false") +
            ",\"next_due\":" + JsonMoment(status.next_due) + "}";
  }
  // The output ends with a newline.
  return json + "]}\n";
}

}  // namespace bv
