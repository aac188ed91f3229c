// Test doubles for the upgrade utility's seams: a service manager with one
// machine's worth of services, a desktop that answers message boxes from a
// script, and window controls. All three write to one shared log, so a test
// can check what happened, with which arguments, in which order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "update/Unit4.h"
#include "window/desktop.h"
#include "window/service_manager.h"

namespace bv::update::test {

struct FakeService {
  std::string binary_path;
  std::uint32_t state = kServiceStopped;
  bool start_fails = false;  // its program cannot start
};

class FakeServiceManager : public ServiceManager {
 public:
  explicit FakeServiceManager(std::vector<std::string>& log) : log_(log) {}

  ScHandle OpenSCManagerA(std::string_view machine, std::uint32_t access) override;
  ScHandle OpenServiceA(ScHandle manager, std::string_view name,
                        std::uint32_t access) override;
  bool QueryServiceStatus(ScHandle service, ServiceStatus& status) override;
  bool QueryServiceConfigA(ScHandle service, std::uint32_t buffer_size,
                           std::string& binary_path,
                           std::uint32_t& bytes_needed) override;
  bool ControlService(ScHandle service, std::uint32_t control,
                      ServiceStatus& status) override;
  bool StartServiceA(ScHandle service) override;
  ScHandle CreateServiceA(ScHandle manager, std::string_view name,
                          std::string_view display_name, std::uint32_t access,
                          std::uint32_t service_type, std::uint32_t start_type,
                          std::uint32_t error_control,
                          std::string_view binary_path) override;
  void CloseServiceHandle(ScHandle handle) override;

  // The registered services by name.
  std::map<std::string, FakeService, std::less<>> services;
  // Manager access masks that OpenSCManagerA refuses.
  std::set<std::uint32_t> refused_manager_access;
  bool status_query_fails = false;
  // The configuration query with this number (1 = the first) and every later
  // one fails; 0 = none fails.
  int config_query_fails_from = 0;
  // A stop request removes the service's registration, as an uninstall that
  // overtakes the window would.
  bool unregister_on_stop = false;

  // Handles opened and not closed yet.
  const std::set<ScHandle>& open_handles() const { return open_; }

 private:
  ScHandle Open(const std::string& service_name);
  FakeService* ServiceOf(ScHandle handle, const char* call);

  std::vector<std::string>& log_;
  ScHandle next_handle_ = 1;
  std::set<ScHandle> open_;
  std::map<ScHandle, std::string> service_of_handle_;  // "" for managers
  int config_queries_ = 0;
};

class FakeDesktop : public Desktop {
 public:
  explicit FakeDesktop(std::vector<std::string>& log) : log_(log) {}

  int MessageBoxA(void* owner, const std::string& text, const std::string& caption,
                  unsigned style) override;
  void WinExec(const std::string& command_line, int show) override;
  void ShellExecuteA(void* owner, const std::string& item, int show) override;
  std::string ProgramPath() override { return program_path; }

  // Answers to the message boxes, first to last; IDOK for a box beyond them.
  std::deque<int> answers;
  // Runs while a box is open, before it answers: what the user does to
  // other windows meanwhile.
  std::function<void()> while_open;
  std::string program_path;

 private:
  std::vector<std::string>& log_;
};

// The window's controls; Close runs the form's FormClose as the real window
// does.
class FakeControls : public FormControls {
 public:
  explicit FakeControls(std::vector<std::string>& log) : log_(log) {}

  void SetFlatButton2Caption(const std::string& caption) override;
  void DisableFlatButton1() override;
  void Close() override;
  void* Handle() override { return kHandle; }

  static inline void* const kHandle = reinterpret_cast<void*>(0x4d2);
  TForm1* form = nullptr;
  std::string flat_button2_caption = kFlatButton2Text;
  bool flat_button1_enabled = true;
  bool closed = false;

 private:
  std::vector<std::string>& log_;
};

}  // namespace bv::update::test
