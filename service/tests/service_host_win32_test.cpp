// The install and uninstall runs against Wine's real service manager and
// registry; only the dialogs are recorded instead of shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"
#include "service/host/service_host.h"

namespace bv {
namespace {

// Opens the real local manager and records each dialog as "Title: text"; any service run fails the
// test.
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

// Returns the stored binary path, or an empty string when the service cannot be opened or queried.
// The first query only learns the needed size. The buffer is built from ULONGLONG for alignment,
// with one spare element to cover the rounding down.
std::string RegisteredCommandLine(const char* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, Utf16(name).c_str(), SERVICE_QUERY_CONFIG);
  std::string path;
  if (service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<ULONGLONG> buffer(needed / sizeof(ULONGLONG) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service, config, needed, &needed))
      path = Utf8(config->lpBinaryPathName);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return path;
}

// The stored description with its terminating zero, in UTF-8.
std::string DescriptionText(const std::string& service_name) {
  const std::wstring key = L"System\\CurrentControlSet\\Services\\" + Utf16(service_name);
  wchar_t data[512];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_ANY, &type,
                   data, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return "<none>";
  return Utf8(std::wstring_view(data, size / sizeof(wchar_t)));
}

// Install, then a silent second install failing with 1073, then uninstall, then a silent second
// uninstall failing with 1060. The expected texts take the system message from SystemErrorText, so
// they match the running system.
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
  EXPECT_EQ(DescriptionText("ZelmDataBackup"),
            InstallDescriptionText() + std::string(1, '\0'));

  EXPECT_EQ(RunProgram({"-INSTALL", "/silent"}, module, host), 1);
  EXPECT_EQ(RunProgram({"/uninstall"}, module, host), 0);
  EXPECT_EQ(RegisteredCommandLine("ZelmDataBackup"), "");
  EXPECT_EQ(RunProgram({"/uninstall", "/silent"}, module, host), 1);

  EXPECT_EQ(host.dialogs, (std::vector<std::string>{
                              "Information: Service installed successfully",
                              failure_1073,
                              "Information: Service uninstalled successfully",
                              failure_1060,
                          }));
}

// The service key does not exist beforehand, so the write must create it; the key is deleted
// afterwards so a rerun starts clean.
TEST(ServiceHostWin32, DescriptionWriterCreatesAMissingKey) {
  const std::string name = "BrisvaneDescriptionTest";
  WriteServiceDescription(name, StartDescriptionText());
  EXPECT_EQ(DescriptionText(name), StartDescriptionText() + std::string(1, '\0'));
  RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                (L"System\\CurrentControlSet\\Services\\" + Utf16(name)).c_str());
}

// The result is the bare executable name, without its directory.
TEST(ServiceHostWin32, ProgramFileNameIsTheNameAsStarted) {
  EXPECT_EQ(ProgramFileName(), "service_host_win32_test.exe");
}

}  // namespace
}  // namespace bv
