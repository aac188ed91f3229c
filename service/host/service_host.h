// The service host: everything between the operating system's service
// machinery and the module TZelmDataBackup. This header holds the host's
// platform-free part (switches, install and uninstall runs, their messages,
// the order of a program run) and the seams a platform fills in:
// service_host_win32.cpp speaks to the Windows service manager,
// service_host_posix.cpp runs the service as a foreground daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/Unit3.h"

namespace bv {

// The switches of the command line. An argument is a switch when it starts
// with "/" or "-" and the rest equals the word in any case.
struct Switches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
};
// arguments exclude the program's own name.
Switches ReadSwitches(const std::vector<std::string>& arguments);

// A failed operating-system call. Its message is
// "System Error.  Code: <code>." CR LF "<system text>".
class SystemError : public std::runtime_error {
 public:
  SystemError(unsigned long code, const std::string& system_text);
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

// The message dialogs of an install or uninstall run. Each has one OK button
// and is titled by its kind.
enum class DialogKind { kInformation, kError, kApplicationError };
std::string_view DialogTitle(DialogKind kind);

// What the manager is given when the service is registered.
struct ServiceRegistration {
  std::string name;
  std::string display_name;
  std::uint32_t desired_access = 0;
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  // The program path in double quotes, so that a blank in the path cannot
  // make the manager start another program (C:\Program.exe) as LocalSystem.
  std::string command_line;
};
ServiceRegistration RegistrationFor(const std::string& program_path);

// A service just registered, with its handle open; the handle is closed when
// the object dies.
class CreatedService {
 public:
  virtual ~CreatedService() = default;
  // Removes the registration again. Throws SystemError.
  virtual void Delete() = 0;
};

// An open connection to the local service manager.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Throws SystemError, e.g. code 1073 when the service exists already.
  virtual std::unique_ptr<CreatedService> Create(const ServiceRegistration& r) = 0;
  // Opens the service with all access and deletes it. Throws SystemError
  // (1060 when it is not registered, 1072 when already marked for deletion).
  virtual void Delete(const std::string& service_name) = 0;
};

// What a platform gives a program run.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Arms Timer1: from now on tick runs once a second on the main thread
  // whenever that thread processes messages. An error escaping tick is
  // reported by the host and the next tick comes as usual.
  virtual void ArmTimer(std::function<void()> tick) = 0;
  // Throws when the manager cannot be opened.
  virtual std::unique_ptr<ServiceManager> OpenServiceManager() = 0;
  // Modal; returns when the user has closed the dialog.
  virtual void ShowDialog(DialogKind kind, const std::string& text) = 0;
  // The service run: returns when the service has ended.
  virtual void RunService(TZelmDataBackup& module) = 0;
};

// The platform's own command-line options, looked at before anything else
// happens (no log, no host). On Linux: --help and --version print and end
// the run with 0, and any argument that is neither of them nor a service
// switch prints the usage on stderr and ends it with 2. On Windows the
// command line holds only the service switches, and other arguments are
// ignored. Returns the exit code when the run ends here.
std::optional<int> RunPlatformOptions(const std::vector<std::string>& arguments);

// The real host of this platform. Create it first thing in the process, on
// the main thread; there is one per process.
std::unique_ptr<ServiceHost> CreatePlatformServiceHost();

// The module's registry write (see DescriptionWriter) under
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\<service_name>.
// On Linux there is no such place and it does nothing.
void WriteServiceDescription(const std::string& service_name, const std::string& text);

// The program file's name with its extension, as started ("Brisvane.exe").
std::string ProgramFileName();

// The local service manager, opened with all access. Throws SystemError.
// On Linux, where there is none, throws std::runtime_error.
std::unique_ptr<ServiceManager> OpenLocalServiceManager();

// Each shows its messages and returns whether it succeeded.
bool InstallRun(ServiceManager& manager, TZelmDataBackup& module,
                const std::string& program_path, bool silent, ServiceHost& host);
bool UninstallRun(ServiceManager& manager, bool silent, ServiceHost& host);

// A whole run of the program after the module exists and Timer1 is armed:
// ServiceCreate, then the install, uninstall or service run the switches ask
// for. Returns the process exit code: 0, or 1 when the install or uninstall
// failed (its "Error" dialog has been answered) or an error ended the run
// (it has been shown in the "Application Error" dialog).
int RunProgram(const std::vector<std::string>& arguments, TZelmDataBackup& module,
               ServiceHost& host);

}  // namespace bv
