/*
 * Classifies activity log lines by matching fixed message texts. SplitLogLine and ForEachLogLine
 * separate a line's stamp from its message, and ReadLogMessage tries the known message shapes in a
 * fixed order, filling a summary's numbers only when a summary line parses in full. The
 * string_views returned point into the caller's text, so that text must outlive them.
 */
#include "service/log/log_lines.h"

#include <charconv>

namespace bv {
namespace {

// Matching against these texts is byte-exact on UTF-8; a message worded any other way falls
// through to kOther.
constexpr std::string_view kStartPrefix = "开始备份目录：[";
constexpr std::string_view kSummaryPrefix = "目录[";
constexpr std::string_view kSummaryMark = "]备份统计:";
constexpr std::string_view kFailureMark = " 备份失败,原因:";
constexpr std::string_view kNotBackedUp = "不备份";
constexpr std::string_view kNothingBackedUp = ",不执行任何备份";
constexpr std::string_view kNoPair = "没有可备份的目录对";
constexpr std::string_view kMissedPrefix = "错过计划备份：";
constexpr std::string_view kProgramStartEnd = ". 服务启动!";
// The configuration check's findings name their line ("[<file>]第3行:…") or
// the pairs they are about.
constexpr std::string_view kFindingMarks[] = {"]不安全:",     "无法识别", "]晚于今天[",
                                              "无法写入[",    "]第",      "对目录缺少",
                                              "之后,不会备份"};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// Reads "<label><digits><unit>" at the front of text and moves past it.
bool TakeNumber(std::string_view& text, std::string_view label, std::string_view unit,
                std::int64_t& value) {
  // Example: with label "检查文件" and unit "个,", the text "检查文件12个,复制…" yields 12 and leaves "复制…". A
  // missing label, no digits, a number too big for int64 or a wrong unit fails; text may then be
  // left partly consumed, which ReadSummary ignores because it gives up.
  if (!StartsWith(text, label)) return false;
  text.remove_prefix(label.size());
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!StartsWith(text, unit)) return false;
  text.remove_prefix(unit.size());
  return true;
}

// The source may hold "]", so the mark is looked for from the end.
bool ReadSummary(std::string_view message, LogSummary& summary) {
  if (!StartsWith(message, kSummaryPrefix)) return false;
  const std::size_t mark = message.rfind(kSummaryMark);
  if (mark == std::string_view::npos) return false;
  summary.source =
      std::string(message.substr(kSummaryPrefix.size(), mark - kSummaryPrefix.size()));
  std::string_view rest = message.substr(mark + kSummaryMark.size());
  // The five counts must appear in exactly this order, each followed by its unit; any gap fails
  // the whole summary.
  if (!TakeNumber(rest, "检查文件", "个,", summary.files_examined) ||
      !TakeNumber(rest, "复制文件", "个,", summary.files_copied) ||
      !TakeNumber(rest, "共", "字节,", summary.bytes_copied) ||
      !TakeNumber(rest, "失败", "个,", summary.failures) ||
      !TakeNumber(rest, "跳过文件夹链接", "个,", summary.folder_links_skipped))
    return false;
  constexpr std::string_view kTime = "用时", kSeconds = "秒";
  // The size check keeps the prefix and suffix from overlapping, so the subtraction below cannot
  // wrap.
  if (!StartsWith(rest, kTime) || !EndsWith(rest, kSeconds) ||
      rest.size() < kTime.size() + kSeconds.size())
    return false;
  summary.duration = std::string(
      rest.substr(kTime.size(), rest.size() - kTime.size() - kSeconds.size()));
  return true;
}

}  // namespace

bool SplitLogLine(std::string_view line, std::string_view& stamp,
                  std::string_view& message) {
  // The stamp is everything between the leading '[' and the first "] ", so "[x] hello" gives stamp
  // x and message hello; both views point into line.
  if (line.empty() || line.front() != '[') return false;
  const std::size_t end = line.find("] ");
  if (end == std::string_view::npos) return false;
  stamp = line.substr(1, end - 1);
  message = line.substr(end + 2);
  return true;
}

void ForEachLogLine(
    std::string_view text,
    const std::function<void(std::string_view stamp, std::string_view message)>& each) {
  // A last line without LF is still read, and a CR just before LF is dropped, so CR LF and LF
  // files read alike.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view stamp, message;
    if (SplitLogLine(line, stamp, message)) each(stamp, message);
  }
}

LogMessage ReadLogMessage(std::string_view message) {
  LogMessage read;
  // The tests run in this order and the first match wins: a message holding the failure mark is a
  // failure or not-run line even if it also holds a finding mark, and the no-pair text is a
  // finding even when the message ends like a refusal.
  if (StartsWith(message, kStartPrefix) && EndsWith(message, "]")) {
    read.kind = LogLineKind::kPairStart;
    // subject drops the prefix and the closing ']' and views into message.
    read.subject =
        message.substr(kStartPrefix.size(), message.size() - kStartPrefix.size() - 1);
  } else if (ReadSummary(message, read.summary)) {
    read.kind = LogLineKind::kSummary;
  } else if (const std::size_t failure = message.find(kFailureMark);
             failure != std::string_view::npos) {
    read.kind = EndsWith(message, kNotBackedUp) ? LogLineKind::kPairNotRun
                                                : LogLineKind::kFailure;
    read.subject = message.substr(0, failure);
  } else if (message.find(kNoPair) != std::string_view::npos) {
    // Nothing to back up is how a new install starts: a finding to mend, not
    // a file refused.
    read.kind = LogLineKind::kFinding;
  } else if (EndsWith(message, kNothingBackedUp)) {
    read.kind = LogLineKind::kRefusal;
  } else if (StartsWith(message, kMissedPrefix)) {
    read.kind = LogLineKind::kMissedBackup;
  } else if (EndsWith(message, kProgramStartEnd)) {
    read.kind = LogLineKind::kProgramStart;
  } else {
    // Any one mark makes the message a finding; with none it stays kOther.
    for (const std::string_view mark : kFindingMarks)
      if (message.find(mark) != std::string_view::npos) read.kind = LogLineKind::kFinding;
  }
  return read;
}

}  // namespace bv
