// The backup service's own module: what it does when the program starts, when
// the service has been registered, when it starts, and at each timer tick.
// It knows nothing of the service manager; the host in service/host drives it
// and hands it the one platform call it makes, the registry write.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/config/config_file.h"
#include "service/scheduler.h"

namespace bv {

// The service's name, which is also its display name.
inline constexpr char kServiceName[] = "ZelmDataBackup";

// Sets the service's "Description" value in the registry. Passes over a key
// that cannot be opened or created; throws std::runtime_error
// "Failed to set data for 'Description'" when the value cannot be set.
using DescriptionWriter =
    std::function<void(const std::string& service_name, const std::string& text)>;

// The fixed texts, in UTF-8 (stored in the ANSI code page on Windows).
std::string StartLineText();
// What the host reports when the service stops: the start line's product,
// version and note, then ". 服务停止!".
std::string StopLineText();
std::string InstallDescriptionText();
std::string StartDescriptionText();

class TZelmDataBackup {
 public:
  explicit TZelmDataBackup(DescriptionWriter write_description);
  TZelmDataBackup(const TZelmDataBackup&) = delete;
  TZelmDataBackup& operator=(const TZelmDataBackup&) = delete;

  // Main thread, once, before the command line is looked at: today's log
  // date, the access object for jdbak.ini beside the program, the start line.
  void ServiceCreate();

  // Main thread, while the new registration's handle is open. Throws when the
  // description cannot be set; the host then deletes the registration.
  void ServiceAfterInstall();

  // The service's control thread, before running is reported. Throws as
  // ServiceAfterInstall does; the host then stops the service.
  void ServiceStart();

  // One tick of Timer1, on the main thread. Errors leave it for the host.
  void Timer1Timer();

  // The process-wide access object for jdbak.ini; valid after ServiceCreate
  // until the process ends.
  IniFile& ConfigFile();

 private:
  DescriptionWriter write_description_;
  std::unique_ptr<IniFile> config_file_;
  BackupScheduler scheduler_;
};

}  // namespace bv
