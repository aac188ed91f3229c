// Reading back what the service writes to its activity log: a line's stamp
// and message, and the kinds of message that the journal, the status command
// and the settings window act on. Pure text work on UTF-8 texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bv {

// "[<stamp>] <message>" without its line end; false for a line of another
// form (another program's, or one torn by a crash).
bool SplitLogLine(std::string_view line, std::string_view& stamp,
                  std::string_view& message);

// Calls each with the stamp and message of every line of text that is the
// log's own (see SplitLogLine), in order; lines end in CR LF or LF.
void ForEachLogLine(
    std::string_view text,
    const std::function<void(std::string_view stamp, std::string_view message)>& each);

// What a job's summary line tells: "目录[<source>]备份统计:检查文件<n>个,
// 复制文件<n>个,共<n>字节,失败<n>个,跳过文件夹链接<n>个,用时<s.s>秒".
struct LogSummary {
  // The source folder as the summary names it (ending with a separator).
  std::string source;
  std::int64_t files_examined = 0;
  std::int64_t files_copied = 0;
  std::int64_t bytes_copied = 0;
  std::int64_t failures = 0;
  std::int64_t folder_links_skipped = 0;
  // Seconds, to a tenth, as the line gives them ("12.3").
  std::string duration;
};

enum class LogLineKind {
  kOther,
  // "开始备份目录：[<folder as configured>]": a pair's backup starts.
  kPairStart,
  // A job's summary line.
  kSummary,
  // "<path> 备份失败,原因:<reason>": a file or folder not backed up.
  kFailure,
  // A failure line whose reason ends in "不备份": the pair was not backed up
  // at all (a relative folder, a target disk that is not there).
  kPairNotRun,
  // "...,不执行任何备份": jdbak.ini is refused or cannot be read.
  kRefusal,
  // "错过计划备份：...": a scheduled backup that did not run.
  kMissedBackup,
  // What the service found wrong with jdbak.ini or its run state and works
  // around: a file others may change, a date or time it cannot read, a
  // lastdate after today, a file it cannot write.
  kFinding,
  // "<product> V<version> <note>. 服务启动!": a run of the program starts.
  kProgramStart,
};

struct LogMessage {
  LogLineKind kind = LogLineKind::kOther;
  // The folder of a pair start; the path of a failure line.
  std::string_view subject;
  // Filled for kSummary.
  LogSummary summary;
};

// The kind of one message (the part of a line after its stamp).
LogMessage ReadLogMessage(std::string_view message);

}  // namespace bv
