/*
 * On Windows the run state comes from the service manager, and running stays unknown when the
 * state is kUnknown.
 */
#include "service/host/run_state.h"
#include "settings/service_state.h"
#include "window/service_manager.h"

namespace bv {

void HoldRunLock() {}

ServiceRunState QueryServiceRunState() {
  const BackupServiceState state = QueryBackupService(window::SystemServiceManager());
  std::optional<bool> running;
  if (state != BackupServiceState::kUnknown)
    running = state == BackupServiceState::kRunning;
  return {StateText(state), running};
}

}  // namespace bv
