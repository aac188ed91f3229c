// The backup service's state as the settings window shows it, and starting it.
#pragma once

#include "window/service_manager.h"

namespace bv {

enum class BackupServiceState {
  kNotInstalled,
  kStopped,
  kStarting,
  kRunning,
  kStopping,
  kPaused,
  // The manager cannot be asked (no rights) or answered something else.
  kUnknown,
};

BackupServiceState QueryBackupService(window::ServiceManager& manager);

// Asks the manager to start the service; returns without waiting for it to
// run. False when the request was refused.
bool StartBackupService(window::ServiceManager& manager);

// The state in the window's words.
const char* StateText(BackupServiceState state);

}  // namespace bv
