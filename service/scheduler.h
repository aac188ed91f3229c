// The backup schedule: run once a second on the main thread.
#pragma once

#include <string>

#include "service/config/config_file.h"

namespace bv {

class BackupScheduler {
 public:
  // One tick: decides from the configuration whether a backup is due and, when
  // it is, records it and starts one mirroring job per folder pair. A backup
  // is due at the configured minute of a day that has come, when jdbak.ini
  // asks for one (now_bak), and, with catch_up=1, at the first tick after a
  // scheduled minute that passed without a backup. Without catch_up such a
  // missed backup is logged and warned about once a day. Throws
  // std::runtime_error for the failures the host must report.
  void Tick(IniFile& config);

 private:
  // The day, in the short date format, whose missed backup has been
  // reported; only memory, so a restarted service reports it again.
  std::string missed_reported_on_;
};

}  // namespace bv
