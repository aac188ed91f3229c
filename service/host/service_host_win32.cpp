// The Windows host: the only code that speaks to the service manager, the
// event log and the desktop on behalf of the module. Three parts: the
// registration made by install and uninstall runs (ServiceManager), the
// service run (dispatcher thread, service main, control thread, status
// reports) and the process's main thread (Timer1, dialogs, log-off).
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/env.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"
#include "service/host/service_control.h"
#include "service/host/service_host.h"
#include "service/log/backup_status.h"

namespace bv {
namespace {

SystemError LastSystemError() {
  const DWORD code = GetLastError();
  return SystemError(code, SystemErrorText(code));
}

// One error entry with one string under the given source, with the service
// error's event ID and category from the program's message table (see
// Notice), in the ANSI code page that readers of the log expect.
void ReportToEventLog(const std::string& source, const std::string& message) {
  HANDLE log = RegisterEventSourceW(nullptr, Utf16(source).c_str());
  if (log == nullptr) return;
  const std::string text = ToAnsi(message);
  const char* strings[] = {text.c_str()};
  const auto id = static_cast<DWORD>(Notice::kServiceError);
  ReportEventA(log, EVENTLOG_ERROR_TYPE, static_cast<WORD>(id / 1000), id, nullptr, 1, 0,
               strings, nullptr);
  DeregisterEventSource(log);
}

// --- Registration --------------------------------------------------------

struct ScHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

class Win32CreatedService final : public CreatedService {
 public:
  explicit Win32CreatedService(ScHandle service) : service_(std::move(service)) {}
  void Delete() override {
    if (!DeleteService(service_.get())) throw LastSystemError();
  }

 private:
  ScHandle service_;
};

class Win32ServiceManager final : public ServiceManager {
 public:
  explicit Win32ServiceManager(ScHandle manager) : manager_(std::move(manager)) {}

  std::unique_ptr<CreatedService> Create(const ServiceRegistration& r) override {
    ScHandle service(CreateServiceW(
        manager_.get(), Utf16(r.name).c_str(), Utf16(r.display_name).c_str(),
        r.desired_access, r.service_type, r.start_type, r.error_control,
        Utf16(r.command_line).c_str(), nullptr, nullptr, nullptr, nullptr, L""));
    if (!service) throw LastSystemError();
    return std::make_unique<Win32CreatedService>(std::move(service));
  }

  void Delete(const std::string& service_name) override {
    ScHandle service(
        OpenServiceW(manager_.get(), Utf16(service_name).c_str(), SERVICE_ALL_ACCESS));
    if (!service) throw LastSystemError();
    if (!DeleteService(service.get())) throw LastSystemError();
  }

 private:
  ScHandle manager_;
};

// --- The process's main thread and the service run ------------------------

constexpr UINT kControlMessage = WM_APP + 1;

class Win32ServiceHost final : public ServiceHost {
 public:
  // Main thread, first thing in the process.
  Win32ServiceHost() {
    instance_ = this;
    program_file_name_ = ProgramFileName();
    CreateLogOffGuard();
  }

  void ArmTimer(std::function<void()> tick) override {
    tick_ = std::move(tick);
    SetTimer(nullptr, 0, 1000, &OnTimer1);
  }

  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    return OpenLocalServiceManager();
  }

  void ShowDialog(DialogKind kind, const std::string& text) override {
    UINT icon = MB_ICONINFORMATION;
    if (kind == DialogKind::kError) icon = MB_ICONERROR;
    if (kind == DialogKind::kApplicationError) icon = MB_ICONSTOP;
    const std::string title(DialogTitle(kind));
    MessageBoxW(nullptr, Utf16(text).c_str(), Utf16(title).c_str(), MB_OK | icon);
  }

  // Main thread. Ticks of Timer1 are handled in the message loop here until
  // the dispatcher thread posts the quit message.
  void RunService(TZelmDataBackup& module) override {
    module_ = &module;
    main_thread_id_ = GetCurrentThreadId();
    HANDLE dispatcher = CreateThread(nullptr, 0, &DispatcherThread, this, 0, nullptr);
    if (dispatcher == nullptr) throw LastSystemError();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    WaitForSingleObject(dispatcher, INFINITE);
    CloseHandle(dispatcher);
    if (dispatcher_error_ != 0)
      ReportToEventLog(program_file_name_, SystemErrorText(dispatcher_error_));
  }

 private:
  // A hidden top-level window, so that the log-off message reaches this
  // process through a procedure that swallows it: a user's log-off must not
  // end the service.
  void CreateLogOffGuard() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM w,
                                  LPARAM l) -> LRESULT {
      if (message == WM_ENDSESSION) return 0;
      return DefWindowProcW(window, message, w, l);
    };
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"BrisvaneApplication";
    RegisterClassW(&window_class);
    CreateWindowExW(0, window_class.lpszClassName, L"Nobrel", WS_POPUP, 0, 0, 0, 0,
                    nullptr, nullptr, window_class.hInstance, nullptr);
  }

  // Main thread, from the message loop of a service run or of a dialog.
  static void CALLBACK OnTimer1(HWND, UINT, UINT_PTR, DWORD) {
    // The first tick of a service run, on the thread that writes the run
    // state, tells readers of the log which pictures its dates have.
    if (instance_->running_.load() && !instance_->formats_recorded_) {
      instance_->formats_recorded_ = true;
      RecordServiceFormats(CurrentEnv().Formats());
    }
    try {
      instance_->tick_();
    } catch (const std::exception& e) {
      ReportToEventLog(instance_->program_file_name_, e.what());
    } catch (...) {
      ReportToEventLog(instance_->program_file_name_, "Unknown error");
    }
  }

  static DWORD WINAPI DispatcherThread(void* context) {
    auto* host = static_cast<Win32ServiceHost*>(context);
    std::wstring name = Utf16(kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMain}, {nullptr, nullptr}};
    host->dispatcher_error_ = StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
    PostThreadMessageW(host->main_thread_id_, WM_QUIT, 0, 0);
    return 0;
  }

  // The manager's service-main thread.
  static void WINAPI ServiceMain(DWORD, wchar_t**) { instance_->RunServiceMain(); }

  // The control handler, called on the dispatcher thread. It only queues the
  // code for the control thread and never blocks. A code that comes before
  // the control thread has a queue (only interrogate can) is dropped; the
  // manager answers it from the last report.
  static void WINAPI ServiceControlEntry(DWORD code) {
    const DWORD thread = instance_->control_thread_id_.load();
    if (thread != 0) PostThreadMessageW(thread, kControlMessage, code, 0);
  }

  void RunServiceMain() {
    status_handle_ =
        RegisterServiceCtrlHandlerW(Utf16(kServiceName).c_str(), &ServiceControlEntry);
    if (status_handle_ == nullptr) {
      ReportToEventLog(kServiceName, SystemErrorText(GetLastError()));
      return;
    }
    Report(kStartPending);
    try {
      HANDLE control = CreateThread(
          nullptr, 0,
          [](void* context) -> DWORD {
            static_cast<Win32ServiceHost*>(context)->RunControlThread();
            return 0;
          },
          this, 0, nullptr);
      if (control == nullptr) throw LastSystemError();
      WaitForSingleObject(control, INFINITE);
      CloseHandle(control);
    } catch (const std::exception& e) {
      ReportToEventLog(kServiceName,
                       std::string("Service failed on execute: ") + e.what());
    }
    Report(kStopped);
  }

  // The service's control thread: ServiceStart, then the control requests
  // one at a time. Waiting in GetMessageW is how it stays suspended while the
  // service is paused, until the next control code arrives.
  void RunControlThread() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
    control_thread_id_.store(GetCurrentThreadId());
    try {
      Report(kStartPending);
      module_->ServiceStart();
    } catch (const std::exception& e) {
      ReportToEventLog(kServiceName, std::string("Service failed on start: ") + e.what());
      return;
    }
    Report(kRunning);
    running_.store(true);
    CurrentEnv().Notify(Notice::kServiceStarted, StartLineText());
    bool ending = false;
    while (ending ? PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0
                  : GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message != kControlMessage) continue;
      const auto code = static_cast<std::uint32_t>(msg.wParam);
      const std::uint32_t before = status_.current_state();
      try {
        const ControlPlan plan = PlanControl(code, before);
        // Before the stopped report, after which the process may end at once.
        if (plan.ends && !ending)
          CurrentEnv().Notify(Notice::kServiceStopped, StopLineText());
        for (std::uint32_t state : plan.states) Report(state);
        ending = ending || plan.ends;
      } catch (const std::exception& e) {
        Report(before);
        ReportToEventLog(kServiceName, std::string("Service failed on ") +
                                           ControlWord(code) + ": " + e.what());
      }
    }
  }

  // Service-main or control thread, never both at once.
  void Report(std::uint32_t state) {
    const StatusReport r = status_.Next(state);
    SERVICE_STATUS status{
        r.service_type,      r.state,       r.controls_accepted, r.win32_exit_code,
        r.service_exit_code, r.check_point, r.wait_hint};
    if (!SetServiceStatus(status_handle_, &status))
      ReportToEventLog(kServiceName, SystemErrorText(GetLastError()));
  }

  // Set once on the main thread before any other thread of the host exists.
  static Win32ServiceHost* instance_;
  std::string program_file_name_;
  std::function<void()> tick_;
  TZelmDataBackup* module_ = nullptr;
  DWORD main_thread_id_ = 0;

  // Written by the dispatcher thread, read by the main thread after joining it.
  DWORD dispatcher_error_ = 0;

  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  StatusSequence status_;
  std::atomic<DWORD> control_thread_id_{0};
  // Set once the service reports running; read by the main thread's ticks.
  std::atomic<bool> running_{false};
  bool formats_recorded_ = false;  // main thread only
};

Win32ServiceHost* Win32ServiceHost::instance_ = nullptr;

}  // namespace

std::unique_ptr<ServiceManager> OpenLocalServiceManager() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) throw LastSystemError();
  return std::make_unique<Win32ServiceManager>(std::move(manager));
}

void WriteServiceDescription(const std::string& service_name, const std::string& text) {
  const std::wstring path =
      L"System\\CurrentControlSet\\Services\\" + Utf16(service_name);
  const std::wstring value = Utf16(text);
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  const LONG result = RegSetValueExW(
      key, L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (result != ERROR_SUCCESS)
    throw std::runtime_error("Failed to set data for 'Description'");
}

std::unique_ptr<ServiceHost> CreatePlatformServiceHost() {
  return std::make_unique<Win32ServiceHost>();
}

std::optional<int> RunPlatformOptions(const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace bv
