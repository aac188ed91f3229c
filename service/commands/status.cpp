// brisvane status [--json]: how the last backup of every folder pair went,
// when the next one is due, whether the service runs and what it refuses or
// found, read from what the service wrote. The exit code sums it up for a
// script (see StatusExitCode).
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/env.h"
#include "service/commands/companion.h"
#include "service/host/run_state.h"
#include "service/log/backup_status.h"

namespace bv {

int RunStatusCommand(const std::vector<std::string>& arguments) {
  bool json = false;
  for (const std::string& argument : arguments) {
    if (argument == "--json" || argument == "/json" || argument == "-json") {
      json = true;
    } else {
      std::fprintf(stderr, "status: unrecognized argument '%s'\nUsage: status [--json]\n",
                   argument.c_str());
      return 3;
    }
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
    for (const StatusLine& line : StatusLines(status, now))
      std::printf("%s\n", ConsoleText(line.text).c_str());
  }
  return StatusExitCode(status);
}

}  // namespace bv
