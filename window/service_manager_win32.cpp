/*
 * Implements the ServiceManager calls over the wide-character advapi32 functions. UTF-8 names and
 * paths are converted to UTF-16 on the way in, and handles travel as plain integers cast to and
 * from SC_HANDLE. Status records are copied field for field into ServiceStatus, and
 * SystemServiceManager hands out a single shared instance.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32_text.h"
#include "window/service_manager.h"

namespace bv::window {
namespace {

SC_HANDLE Native(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandle Opaque(SC_HANDLE handle) { return reinterpret_cast<ScHandle>(handle); }

class Advapi32ServiceManager final : public ServiceManager {
 public:
  ScHandle OpenSCManagerA(std::string_view machine, std::uint32_t access) override {
    const std::wstring name = Utf16(machine);
    // An empty machine name becomes a null pointer, which the manager takes as the local machine;
    // the database argument is always null, meaning the active one.
    return Opaque(
        ::OpenSCManagerW(name.empty() ? nullptr : name.c_str(), nullptr, access));
  }

  ScHandle OpenServiceA(ScHandle manager, std::string_view name,
                        std::uint32_t access) override {
    return Opaque(::OpenServiceW(Native(manager), Utf16(name).c_str(), access));
  }

  bool QueryServiceStatus(ScHandle service, ServiceStatus& status) override {
    SERVICE_STATUS native{};
    if (!::QueryServiceStatus(Native(service), &native)) return false;
    status = FromNative(native);
    return true;
  }

  bool QueryServiceConfigA(ScHandle service, std::uint32_t buffer_size,
                           std::string& binary_path,
                           std::uint32_t& bytes_needed) override {
    // QUERY_SERVICE_CONFIGW holds pointers into the block itself, so the block
    // must be suitably aligned for them. Its texts take up to twice the bytes
    // of the ANSI block the caller sized, so the block takes whichever size is
    // larger: the one asked for or the one the system needs.
    DWORD needed = 0;
    ::QueryServiceConfigW(Native(service), nullptr, 0, &needed);
    // The call just above passes no block and only learns the size, so its failure is expected and
    // ignored. For example, asked for 8192 bytes when the system needs 600, the block is 8192;
    // asked for 100, it is 600.
    const DWORD size = needed > buffer_size ? needed : buffer_size;
    // Rounding up to whole 8-byte units both aligns the block and covers every byte: 601 bytes
    // give 76 units, which is 608 bytes.
    std::vector<ULONGLONG> block((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block.data());
    if (!::QueryServiceConfigW(Native(service), config, size, &needed)) {
      bytes_needed = needed;
      return false;
    }
    // A null path becomes an empty string.
    binary_path = config->lpBinaryPathName ? Utf8(config->lpBinaryPathName) : "";
    return true;
  }

  bool ControlService(ScHandle service, std::uint32_t control,
                      ServiceStatus& status) override {
    SERVICE_STATUS native{};
    const bool ok = ::ControlService(Native(service), control, &native) != 0;
    // The status is copied whether or not the call succeeds, so on failure the caller gets
    // whatever the system left in it, or zeros if the system left it untouched.
    status = FromNative(native);
    return ok;
  }

  bool StartServiceA(ScHandle service) override {
    return ::StartServiceW(Native(service), 0, nullptr) != 0;
  }

  ScHandle CreateServiceA(ScHandle manager, std::string_view name,
                          std::string_view display_name, std::uint32_t access,
                          std::uint32_t service_type, std::uint32_t start_type,
                          std::uint32_t error_control,
                          std::string_view binary_path) override {
    return Opaque(::CreateServiceW(Native(manager), Utf16(name).c_str(),
                                   Utf16(display_name).c_str(), access, service_type,
                                   start_type, error_control, Utf16(binary_path).c_str(),
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  }

  void CloseServiceHandle(ScHandle handle) override {
    ::CloseServiceHandle(Native(handle));
  }

 private:
  static ServiceStatus FromNative(const SERVICE_STATUS& s) {
    return {s.dwServiceType,
            s.dwCurrentState,
            s.dwControlsAccepted,
            s.dwWin32ExitCode,
            s.dwServiceSpecificExitCode,
            s.dwCheckPoint,
            s.dwWaitHint};
  }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  // A function-local static, built on the first call and shared by every caller.
  static Advapi32ServiceManager manager;
  return manager;
}

}  // namespace bv::window
