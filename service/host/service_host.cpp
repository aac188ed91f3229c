/*
 * Holds the host logic that needs no platform: reading switches, building the registration, the
 * install and uninstall runs with their dialogs, and RunProgram, which picks one run after
 * ServiceCreate. The platform is reached only through the ServiceHost, ServiceManager and
 * CreatedService interfaces.
 */
#include "service/host/service_host.h"

#include <cctype>

#include "platform/env.h"
#include "platform/text.h"

namespace bv {
namespace {

// Compares the argument's upper-cased letters to word, so word must be given in upper case.
// Example: "/install" and "-Install" match INSTALL, while "--install" does not, because the
// "-install" left after the first sign has eight characters against seven.
bool IsSwitch(std::string_view argument, std::string_view word) {
  if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) return false;
  argument.remove_prefix(1);
  if (argument.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(argument[i])) != word[i]) return false;
  return true;
}

// Any matching argument sets the switch, wherever it stands and however often.
bool HasSwitch(const std::vector<std::string>& arguments, std::string_view word) {
  for (const auto& argument : arguments)
    if (IsSwitch(argument, word)) return true;
  return false;
}

std::string FailureText(std::string_view action, std::string_view message) {
  return std::string("Service \"") + kServiceName + "\" failed to " +
         std::string(action) + " with error: \"" + std::string(message) + "\"";
}

}  // namespace

std::string ProgramFileName() {
  const std::string path = CurrentEnv().ProgramPath();
  // Keeps the part of the path after the folder that ExtractFolder gives, which is the file name.
  return path.substr(ExtractFolder(path).size());
}

Switches ReadSwitches(const std::vector<std::string>& arguments) {
  return {HasSwitch(arguments, "INSTALL"), HasSwitch(arguments, "UNINSTALL"),
          HasSwitch(arguments, "SILENT")};
}

SystemError::SystemError(unsigned long code, const std::string& system_text)
    : std::runtime_error("System Error.  Code: " + std::to_string(code) + ".\r\n" +
                         system_text),
      code_(code) {}

std::string_view DialogTitle(DialogKind kind) {
  switch (kind) {
    case DialogKind::kInformation:
      return "Information";
    case DialogKind::kError:
      return "Error";
    case DialogKind::kApplicationError:
      return "Application Error";
  }
  return {};
}

ServiceRegistration RegistrationFor(const std::string& program_path) {
  ServiceRegistration r;
  r.name = kServiceName;
  r.display_name = kServiceName;
  r.desired_access = 0xF01FF;  // SERVICE_ALL_ACCESS
  r.service_type = 0x10;       // own process, not interactive
  r.start_type = 2;            // automatic
  r.error_control = 1;         // normal
  r.command_line = "\"" + program_path + "\"";
  return r;
}

bool InstallRun(ServiceManager& manager, TZelmDataBackup& module,
                const std::string& program_path, bool silent, ServiceHost& host) {
  try {
    auto service = manager.Create(RegistrationFor(program_path));
    try {
      // If the module's after-install step throws, the new registration is deleted before the
      // error is passed on, so a failed install leaves no service behind; a failure of that delete
      // replaces the original error.
      module.ServiceAfterInstall();
    } catch (...) {
      service->Delete();
      throw;
    }
  } catch (const std::exception& e) {
    // Errors from Create, the after-install step or the rollback end in the Error dialog and a
    // false result; the success box is shown only when the run is not silent.
    host.ShowDialog(DialogKind::kError, FailureText("install", e.what()));
    return false;
  }
  if (!silent)
    host.ShowDialog(DialogKind::kInformation, "Service installed successfully");
  return true;
}

bool UninstallRun(ServiceManager& manager, bool silent, ServiceHost& host) {
  try {
    manager.Delete(kServiceName);
  } catch (const std::exception& e) {
    host.ShowDialog(DialogKind::kError, FailureText("uninstall", e.what()));
    return false;
  }
  if (!silent)
    host.ShowDialog(DialogKind::kInformation, "Service uninstalled successfully");
  return true;
}

int RunProgram(const std::vector<std::string>& arguments, TZelmDataBackup& module,
               ServiceHost& host) {
  // ServiceCreate runs before the switches are read, so it happens for install, uninstall and
  // service runs alike.
  module.ServiceCreate();
  const Switches switches = ReadSwitches(arguments);
  try {
    // A failed install or uninstall exits with 1 once its box is answered,
    // so that a script or a setup program can tell.
    if (switches.install) {
      // Opening the manager can throw; that error reaches the outer catch and the Application
      // Error dialog, not the install's own Error dialog.
      auto manager = host.OpenServiceManager();
      if (!InstallRun(*manager, module, CurrentEnv().ProgramPath(), switches.silent,
                      host))
        return 1;
    } else if (switches.uninstall) {
      auto manager = host.OpenServiceManager();
      if (!UninstallRun(*manager, switches.silent, host)) return 1;
    } else {
      // Reached only when neither install nor uninstall is set; with both switches given, install
      // runs alone.
      host.RunService(module);
    }
  } catch (const std::exception& e) {
    // The dialog text names the program file, then a blank line, then the error's own message.
    host.ShowDialog(DialogKind::kApplicationError,
                    "Error in module " + ProgramFileName() + ".\r\n\r\n" + e.what());
    return 1;
  }
  return 0;
}

}  // namespace bv
