// Runs one mirroring job the way the service's scheduler starts it, on the
// calling thread and without the schedule: for timing the mirror against
// other copy tools. The log and jdbak.ini are the ones beside this program.
// Prints the job's summary line; exits with 1 when the job wrote a failure
// line or did not complete, so that scripts can rely on the status.
#include <cstdio>
#include <exception>

#include "platform/date_time.h"
#include "platform/env.h"
#include "service/config/config_file.h"
#include "service/log/activity_log.h"
#include "service/mirror/search_file_thread.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirror_bench <SourceDir> <TargetDir>\n");
    return 2;
  }
  try {
    bv::Env& env = bv::CurrentEnv();
    bv::SetLogDate(bv::FormatShortDate(env.Now(), env.Formats()));
    bv::TSearchFileThread job(argv[1], argv[2],
                              bv::IniFile(bv::ProgramFolder() + "jdbak.ini"));
    job.RunJob();
    if (job.Summary().empty()) {
      std::fprintf(stderr, "mirror_bench: the job did not complete\n");
      return 1;
    }
    std::printf("%s\n", job.Summary().c_str());
    return job.Counts().failures > 0 ? 1 : 0;
  } catch (const std::exception& e) {
    // The service's thread would end silently; here the caller should know.
    std::fprintf(stderr, "mirror_bench: %s\n", e.what());
    return 1;
  }
}
