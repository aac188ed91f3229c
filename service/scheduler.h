// The backup schedule: run once a second on the main thread.
#pragma once

#include "service/config/config_file.h"

namespace bv {

// One tick: decides from the configuration whether a backup is due and, when
// it is, records it and starts one mirroring job per folder pair. Throws
// std::runtime_error for the failures the host must report.
void BackupSchedulerTick(IniFile& config);

}  // namespace bv
