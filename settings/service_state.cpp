/*
 * Asks the service control manager about the backup service, turning its answer into a
 * BackupServiceState and its text for the window, and asks it to start the service. Both calls
 * first open the manager, then the service by kServiceName, each held in a ScopedScHandle that is
 * given the manager and wraps the handle. Failing to open the manager gives kUnknown or false.
 */
#include "settings/service_state.h"

namespace bv {

using namespace window;

BackupServiceState QueryBackupService(ServiceManager& manager) {
  ScopedScHandle scm(manager, manager.OpenSCManagerA("", kGenericExecute));
  if (!scm) return BackupServiceState::kUnknown;
  ScopedScHandle service(
      manager, manager.OpenServiceA(scm.get(), kServiceName, kGenericReadExecute));
  // Once the manager is open, any failure to open the service is shown as not installed.
  if (!service) return BackupServiceState::kNotInstalled;
  ServiceStatus status;
  if (!manager.QueryServiceStatus(service.get(), status))
    return BackupServiceState::kUnknown;
  switch (status.current_state) {
    case kServiceStopped:
      return BackupServiceState::kStopped;
    case kServiceStartPending:
      return BackupServiceState::kStarting;
    case kServiceRunning:
      return BackupServiceState::kRunning;
    case kServiceStopPending:
      return BackupServiceState::kStopping;
    // A service that is paused, or is moving into or out of a pause, shows as paused.
    case kServicePaused:
    case kServicePausePending:
    case kServiceContinuePending:
      return BackupServiceState::kPaused;
  }
  // Any state not listed above falls through to kUnknown.
  return BackupServiceState::kUnknown;
}

bool StartBackupService(ServiceManager& manager) {
  ScopedScHandle scm(manager, manager.OpenSCManagerA("", kGenericExecute));
  if (!scm) return false;
  ScopedScHandle service(
      manager, manager.OpenServiceA(scm.get(), kServiceName, kGenericReadExecute));
  // A service that could not be opened is never asked to start.
  return service && manager.StartServiceA(service.get());
}

const char* StateText(BackupServiceState state) {
  switch (state) {
    case BackupServiceState::kNotInstalled:
      return "服务未安装";
    case BackupServiceState::kStopped:
      return "服务已停止";
    case BackupServiceState::kStarting:
      return "服务正在启动";
    case BackupServiceState::kRunning:
      return "服务正在运行";
    case BackupServiceState::kStopping:
      return "服务正在停止";
    case BackupServiceState::kPaused:
      return "服务已暂停";
    case BackupServiceState::kUnknown:
      break;
  }
  return "无法查询服务状态";
}

}  // namespace bv
