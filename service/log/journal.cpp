#include "service/log/journal.h"

#include <string>

#include "platform/env.h"
#include "service/log/log_lines.h"

namespace bv {
namespace {

// What this thread has sent of the pair it writes for.
struct PairJournal {
  // The folder of the pair start line this thread wrote last, until its next
  // line: the scheduler writes a pair's start and, when the pair cannot
  // start, its failure line at once.
  std::string started;
  std::size_t failures_sent = 0;
  std::size_t failures_held = 0;
};
thread_local PairJournal t_pair;

void Send(LogLineKind kind, const LogMessage& read, const std::string& text) {
  Env& env = CurrentEnv();
  PairJournal& pair = t_pair;
  const bool right_after_start = !pair.started.empty() && read.subject == pair.started;
  pair.started.clear();
  switch (kind) {
    case LogLineKind::kPairStart:
      pair = PairJournal{std::string(read.subject)};
      env.Notify(Notice::kBackupStarted, text);
      return;
    case LogLineKind::kFailure:
      if (right_after_start) {
        env.Notify(Notice::kPairNotRun, text);
      } else if (pair.failures_sent < kJournalFailuresPerPair) {
        ++pair.failures_sent;
        env.Notify(Notice::kFailure, text);
      } else {
        ++pair.failures_held;
      }
      return;
    case LogLineKind::kPairNotRun:
      env.Notify(Notice::kPairNotRun, text);
      return;
    case LogLineKind::kSummary:
      if (pair.failures_held > 0) {
        env.Notify(Notice::kFailure, "目录[" + read.summary.source + "]还有" +
                                         std::to_string(pair.failures_held) +
                                         "个失败未列出,见活动日志");
      }
      pair = PairJournal{};
      env.Notify(
          read.summary.failures > 0 ? Notice::kBackupFailures : Notice::kBackupClean,
          text);
      return;
    case LogLineKind::kRefusal:
      env.Notify(Notice::kRefused, text);
      return;
    case LogLineKind::kMissedBackup:
      env.Notify(Notice::kMissedBackup, text);
      return;
    case LogLineKind::kFinding:
      env.Notify(Notice::kFinding, text);
      return;
    case LogLineKind::kProgramStart:
    case LogLineKind::kOther:
      return;
  }
}

}  // namespace

void JournalLogMessage(std::string_view message) {
  try {
    const LogMessage read = ReadLogMessage(message);
    Send(read.kind, read, std::string(message));
  } catch (...) {
    // Like the log, the journal never stops its caller.
  }
}

}  // namespace bv
