// The install and uninstall runs against Wine's real service manager and
// registry; only the dialogs are recorded instead of shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/win32_error.h"
#include "service/host/service_host.h"

namespace bv {
namespace {

class RecordingHost : public ServiceHost {
 public:
  void ArmTimer(std::function<void()>) override {}
  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    return OpenLocalServiceManager();
  }
  void ShowDialog(DialogKind kind, const std::string& text) override {
    dialogs.push_back(std::string(DialogTitle(kind)) + ": " + text);
  }
  void RunService(TZelmDataBackup&) override { FAIL() << "no service run expected"; }

  std::vector<std::string> dialogs;
};

std::string RegisteredCommandLine(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
  std::string path;
  if (service) {
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (QueryServiceConfigA(service, config, needed, &needed))
      path = config->lpBinaryPathName;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return path;
}

std::string DescriptionBytes(const std::string& service_name) {
  const std::string key = "System\\CurrentControlSet\\Services\\" + service_name;
  char data[512];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Description", RRF_RT_ANY, &type,
                   data, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return "<none>";
  return std::string(data, size);
}

TEST(ServiceHostWin32, InstallAndUninstallRunsAgainstTheRealManager) {
  RecordingHost host;
  TZelmDataBackup module(&WriteServiceDescription);
  const std::string failure_1073 =
      "Error: Service \"ZelmDataBackup\" failed to install with error: \"System Error.  "
      "Code: 1073.\r\n" +
      SystemErrorText(1073) + "\"";
  const std::string failure_1060 =
      "Error: Service \"ZelmDataBackup\" failed to uninstall with error: \"System Error. "
      " "
      "Code: 1060.\r\n" +
      SystemErrorText(1060) + "\"";

  EXPECT_EQ(RunProgram({"/install"}, module, host), 0);
  EXPECT_EQ(RegisteredCommandLine("ZelmDataBackup"),
            "\"" + CurrentEnv().ProgramPath() + "\"");
  EXPECT_EQ(DescriptionBytes("ZelmDataBackup"),
            InstallDescriptionText() + std::string(1, '\0'));

  EXPECT_EQ(RunProgram({"-INSTALL", "/silent"}, module, host), 0);
  EXPECT_EQ(RunProgram({"/uninstall"}, module, host), 0);
  EXPECT_EQ(RegisteredCommandLine("ZelmDataBackup"), "");
  EXPECT_EQ(RunProgram({"/uninstall", "/silent"}, module, host), 0);

  EXPECT_EQ(host.dialogs, (std::vector<std::string>{
                              "Information: Service installed successfully",
                              failure_1073,
                              "Information: Service uninstalled successfully",
                              failure_1060,
                          }));
}

TEST(ServiceHostWin32, DescriptionWriterCreatesAMissingKey) {
  const std::string name = "BrisvaneDescriptionTest";
  WriteServiceDescription(name, StartDescriptionText());
  EXPECT_EQ(DescriptionBytes(name), StartDescriptionText() + std::string(1, '\0'));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                ("System\\CurrentControlSet\\Services\\" + name).c_str());
}

TEST(ServiceHostWin32, ProgramFileNameIsTheNameAsStarted) {
  EXPECT_EQ(ProgramFileName(), "service_host_win32_test.exe");
}

}  // namespace
}  // namespace bv
