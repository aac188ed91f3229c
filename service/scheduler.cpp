#include "service/scheduler.h"

namespace bv {

// Placeholder until the scheduler lands.
void BackupSchedulerTick(IniFile&) {}

}  // namespace bv
