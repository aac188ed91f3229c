#include "update/service_control.h"

#include "platform/text.h"

namespace bv::update {
namespace {

constexpr char kNotInstalledText[] = "你还没有安装Nobrel啊!";
constexpr std::uint32_t kConfigBufferSize = 4096;

void ShowNotInstalled(Desktop& desktop, void* owner) {
  desktop.MessageBoxA(owner, kNotInstalledText, "", kMbOk | kMbIconInformation);
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The program file of a registered path: the text between a leading quote
// and the next one (or the end), else the whole text.
std::string_view Unquote(std::string_view path) {
  if (path.empty() || path.front() != '"') return path;
  path.remove_prefix(1);
  return path.substr(0, path.find('"'));
}

}  // namespace

std::string QuotedProgram(std::string_view program) {
  return "\"" + std::string(program) + "\"";
}

std::string GetServiceDir(ServiceManager& manager, Desktop& desktop, void* owner) {
  ScopedScHandle scm(manager, manager.OpenSCManagerA("", kScManagerAllAccess));
  if (!scm) {
    ShowNotInstalled(desktop, owner);
    return {};
  }
  std::string path;
  {
    ScopedScHandle service(
        manager, manager.OpenServiceA(scm.get(), kServiceName, kServiceQueryConfig));
    if (!service) {
      scm.Close();
      ShowNotInstalled(desktop, owner);
      return {};
    }
    // A registered path longer than the usual 260 characters is used whole:
    // the text grows as needed, so nothing is cut off or overrun.
    std::uint32_t needed = 0;
    if (!manager.QueryServiceConfigA(service.get(), kConfigBufferSize, path, needed)) {
      throw SilentAbort{};
    }
  }
  return ExtractFolder(Unquote(Trim(path)));
}

void StopService(ServiceManager& manager, std::string_view machine,
                 std::string_view service_name) {
  ScopedScHandle scm(manager, manager.OpenSCManagerA(machine, kGenericExecute));
  if (!scm) return;
  ScopedScHandle service(
      manager, manager.OpenServiceA(scm.get(), service_name, kGenericReadExecute));
  if (!service) return;
  ServiceStatus status;
  if (manager.QueryServiceStatus(service.get(), status) &&
      status.current_state == kServiceRunning) {
    manager.ControlService(service.get(), kServiceControlStop, status);
  }
}

void RegisterAndStartService(ServiceManager& manager, Desktop& desktop) {
  {
    ScopedScHandle scm(manager, manager.OpenSCManagerA("", kScManagerCreateService));
    if (!scm) return;
    // Fails when the service is registered already, the usual case during an
    // update; either way the start below is what matters.
    ScopedScHandle created(
        manager,
        manager.CreateServiceA(
            scm.get(), kServiceName, kServiceName, kServiceChangeConfig,
            kServiceWin32OwnProcess, kServiceAutoStart, kServiceErrorNormal,
            QuotedProgram(ExtractFolder(desktop.ProgramPath()) + kServiceProgram)));
  }
  ScopedScHandle scm(manager, manager.OpenSCManagerA("", kGenericExecute));
  if (!scm) return;
  ScopedScHandle service(
      manager, manager.OpenServiceA(scm.get(), kServiceName, kGenericReadExecute));
  if (!service) return;
  ServiceStatus status;
  if (!manager.QueryServiceStatus(service.get(), status)) return;
  if (status.current_state != kServiceStopped && status.current_state != kServicePaused) {
    return;
  }
  // A paused service's process is still there, so its start fails and the
  // continue request resumes it.
  if (!manager.StartServiceA(service.get())) {
    manager.ControlService(service.get(), kServiceControlContinue, status);
  }
}

}  // namespace bv::update
