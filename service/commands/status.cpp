// brisvane status [--json]: how the last backup of every folder pair went,
// when the next one is due, whether the service runs and what it refuses or
// found, read from what the service wrote. The exit code sums it up for a
// script (see StatusExitCode); 3 when the status cannot be read at all (an
// unknown argument, a log folder the caller may not read).
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/commands/companion.h"
#include "service/host/run_state.h"
#include "service/log/activity_log.h"
#include "service/log/backup_status.h"

namespace bv {

int RunStatusCommand(const std::vector<std::string>& arguments) {
  bool json = false;
  for (const std::string& argument : arguments) {
    if (argument == "--json" || argument == "/json" || argument == "-json") {
      json = true;
    } else {
      PrintLine(stderr, "status: unrecognized argument '" + argument + "'");
      PrintLine(stderr, "Usage: status [--json]");
      return 3;
    }
  }
  // A log the caller may not read would make every pair look as if it never
  // ran: that is no answer.
  const std::string log_folder = LogFolder() + kPathSeparator;
  if (DirectoryExists(LogFolder()) &&
      !ListFolder(log_folder, [](const FolderEntry&) {})) {
    PrintLine(stderr, "无法读取日志目录[" + LogFolder() + "]:" + LastSystemErrorText() +
                          "(请以管理员身份运行)");
    return 3;
  }
  const DateTime now = CurrentEnv().Now();
  BackupStatus status = ReadBackupStatus(now);
  const ServiceRunState run = QueryServiceRunState();
  status.service = run.text;
  status.service_running = run.running;
  if (json) {
    // JSON is UTF-8 wherever it is read.
    std::fputs(StatusJson(status).c_str(), stdout);
  } else {
    for (const StatusLine& line : StatusLines(status, now)) PrintLine(stdout, line.text);
  }
  return StatusExitCode(status);
}

}  // namespace bv
