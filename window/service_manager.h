// The Service Control Manager as the upgrade and settings windows see it: the
// eight calls they make, in plain C++ types, so that their service control
// logic can run against a fake in tests and against advapi32 on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::window {

// An open manager or service handle; 0 when an open failed. Every non-zero
// handle must go back through CloseServiceHandle exactly once.
using ScHandle = std::uintptr_t;

// The manager's service status record, field for field.
struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

// The backup service both windows look after, and its program file.
inline constexpr char kServiceName[] = "ZelmDataBackup";
inline constexpr char kServiceProgram[] = "Brisvane.exe";

// Access rights, states, service settings and control codes, with the
// values the manager defines for them.
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericReadExecute = 0xA0000000;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlContinue = 3;

// Each call passes its arguments on unchanged and reports the manager's
// answer; none of them raises. All calls are made on the caller's thread.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // machine empty: the local machine. The active database is always used.
  virtual ScHandle OpenSCManagerA(std::string_view machine, std::uint32_t access) = 0;
  virtual ScHandle OpenServiceA(ScHandle manager, std::string_view name,
                                std::uint32_t access) = 0;
  virtual bool QueryServiceStatus(ScHandle service, ServiceStatus& status) = 0;
  // Has the manager write the configuration into a block of buffer_size
  // bytes that lives only for this call; on success binary_path receives a
  // copy of the registered program path. A configuration larger than the
  // block fails, with the size it needs in bytes_needed.
  virtual bool QueryServiceConfigA(ScHandle service, std::uint32_t buffer_size,
                                   std::string& binary_path,
                                   std::uint32_t& bytes_needed) = 0;
  virtual bool ControlService(ScHandle service, std::uint32_t control,
                              ServiceStatus& status) = 0;
  // Starts the service with no arguments.
  virtual bool StartServiceA(ScHandle service) = 0;
  // Registers a service with no load order group, tag, dependencies, account
  // or password: it runs as the local system account.
  virtual ScHandle CreateServiceA(ScHandle manager, std::string_view name,
                                  std::string_view display_name, std::uint32_t access,
                                  std::uint32_t service_type, std::uint32_t start_type,
                                  std::uint32_t error_control,
                                  std::string_view binary_path) = 0;
  virtual void CloseServiceHandle(ScHandle handle) = 0;
};

// Closes a manager or service handle when it goes out of scope. Declaring the
// service's after the manager's closes the service handle first.
class ScopedScHandle {
 public:
  ScopedScHandle(ServiceManager& manager, ScHandle handle)
      : manager_(manager), handle_(handle) {}
  ~ScopedScHandle() {
    if (handle_ != 0) manager_.CloseServiceHandle(handle_);
  }
  ScopedScHandle(const ScopedScHandle&) = delete;
  ScopedScHandle& operator=(const ScopedScHandle&) = delete;

  ScHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  void Close() {
    if (handle_ != 0) manager_.CloseServiceHandle(handle_);
    handle_ = 0;
  }

 private:
  ServiceManager& manager_;
  ScHandle handle_;
};

// The real manager over advapi32; Windows only.
ServiceManager& SystemServiceManager();

}  // namespace bv::window
