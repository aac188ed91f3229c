/*
 * Implements the fakes declared in fake_system.h: each call appends one line in a fixed format,
 * which the tests compare exactly, and returns what the fake's scripted state says. The service
 * manager gives out handle numbers from one counter, used by managers and services alike. It
 * records which handles are open and which service each names, so that a call with a wrong or
 * closed handle fails the running test. A refused or failed open returns 0 and uses no number, so
 * tests can predict every handle.
 */
#include "update/tests/fake_system.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace bv::update::test {
namespace {

// Formats access masks, styles and service types in lowercase hex with a 0x prefix, e.g. 536870912
// as "0x20000000".
std::string Hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

ScHandle FakeServiceManager::Open(const std::string& service_name) {
  // Numbers are never reused, even after a close, so a stale handle can be told apart from a new
  // one.
  const ScHandle handle = next_handle_++;
  open_.insert(handle);
  service_of_handle_[handle] = service_name;
  return handle;
}

// A service handle whose service has since been unregistered gives nullptr without a test failure,
// so calls on it just fail; a closed, unknown or manager handle is a failure.
FakeService* FakeServiceManager::ServiceOf(ScHandle handle, const char* call) {
  const auto known = service_of_handle_.find(handle);
  if (!open_.count(handle) || known == service_of_handle_.end() ||
      known->second.empty()) {
    ADD_FAILURE() << call << " with " << handle << ", not an open service handle";
    return nullptr;
  }
  const auto service = services.find(known->second);
  return service == services.end() ? nullptr : &service->second;
}

ScHandle FakeServiceManager::OpenSCManagerA(std::string_view machine,
                                            std::uint32_t access) {
  // Refusal goes by the exact access mask asked for, not by single rights within it.
  const ScHandle handle = refused_manager_access.count(access) ? 0 : Open("");
  log_.push_back("OpenSCManagerA(" + std::string(machine) + ", " + Hex(access) +
                 ") = " + std::to_string(handle));
  return handle;
}

ScHandle FakeServiceManager::OpenServiceA(ScHandle manager, std::string_view name,
                                          std::uint32_t access) {
  const auto known = service_of_handle_.find(manager);
  // A wrong manager handle fails the test but the call still goes on, so the log keeps its line.
  if (!open_.count(manager) || known == service_of_handle_.end() ||
      !known->second.empty()) {
    ADD_FAILURE() << "OpenServiceA with " << manager << ", not an open manager handle";
  }
  // services uses a transparent comparator, so the string_view name is looked up without making a
  // string first.
  const ScHandle handle = services.count(name) ? Open(std::string(name)) : 0;
  log_.push_back("OpenServiceA(" + std::to_string(manager) + ", " + std::string(name) +
                 ", " + Hex(access) + ") = " + std::to_string(handle));
  return handle;
}

bool FakeServiceManager::QueryServiceStatus(ScHandle service, ServiceStatus& status) {
  FakeService* s = ServiceOf(service, "QueryServiceStatus");
  const bool ok = s != nullptr && !status_query_fails;
  // On failure the caller's status is left untouched, and the log shows "false" instead of a
  // state.
  if (ok) status.current_state = s->state;
  log_.push_back("QueryServiceStatus(" + std::to_string(service) +
                 ") = " + (ok ? std::to_string(status.current_state) : "false"));
  return ok;
}

bool FakeServiceManager::QueryServiceConfigA(ScHandle service, std::uint32_t buffer_size,
                                             std::string& binary_path,
                                             std::uint32_t& bytes_needed) {
  FakeService* s = ServiceOf(service, "QueryServiceConfigA");
  // Counts every call, even one with a bad handle; with config_query_fails_from 2, call 1 succeeds
  // (1 < 2) and calls 2 and later fail.
  ++config_queries_;
  const bool ok = s != nullptr && (config_query_fails_from == 0 ||
                                   config_queries_ < config_query_fails_from);
  if (ok) {
    binary_path = s->binary_path;
  } else {
    // A failed query reports one byte more than the buffer given, so a caller that retries with
    // that size would fail again.
    bytes_needed = buffer_size + 1;
  }
  log_.push_back("QueryServiceConfigA(" + std::to_string(service) + ", " +
                 std::to_string(buffer_size) + ") = " + (ok ? "true" : "false"));
  return ok;
}

bool FakeServiceManager::ControlService(ScHandle service, std::uint32_t control,
                                        ServiceStatus& status) {
  FakeService* s = ServiceOf(service, "ControlService");
  bool ok = false;
  // Only a stop from running and a continue from paused succeed; any other control or state gives
  // false and leaves the service unchanged.
  if (s != nullptr && control == kServiceControlStop && s->state == kServiceRunning) {
    s->state = kServiceStopPending;
    ok = true;
  } else if (s != nullptr && control == kServiceControlContinue &&
             s->state == kServicePaused) {
    s->state = kServiceRunning;
    ok = true;
  }
  if (ok) status.current_state = s->state;
  log_.push_back("ControlService(" + std::to_string(service) + ", " +
                 std::to_string(control) + ") = " + (ok ? "true" : "false"));
  if (ok && control == kServiceControlStop && unregister_on_stop) {
    // The registration goes after the log line, so the successful stop still shows; the handle
    // stays open and later calls on it just fail.
    services.erase(service_of_handle_[service]);
  }
  return ok;
}

bool FakeServiceManager::StartServiceA(ScHandle service) {
  FakeService* s = ServiceOf(service, "StartServiceA");
  // A start succeeds only from stopped and only when start_fails is unset.
  const bool ok = s != nullptr && s->state == kServiceStopped && !s->start_fails;
  if (ok) s->state = kServiceRunning;
  log_.push_back("StartServiceA(" + std::to_string(service) +
                 ") = " + (ok ? "true" : "false"));
  return ok;
}

ScHandle FakeServiceManager::CreateServiceA(
    ScHandle manager, std::string_view name, std::string_view display_name,
    std::uint32_t access, std::uint32_t service_type, std::uint32_t start_type,
    std::uint32_t error_control, std::string_view binary_path) {
  ScHandle handle = 0;
  // An existing name gives 0 and keeps the old path and state; a new service starts out stopped.
  if (!services.count(name)) {
    services[std::string(name)] = FakeService{std::string(binary_path), kServiceStopped};
    handle = Open(std::string(name));
  }
  log_.push_back("CreateServiceA(" + std::to_string(manager) + ", " + std::string(name) +
                 ", " + std::string(display_name) + ", " + Hex(access) + ", " +
                 Hex(service_type) + ", " + std::to_string(start_type) + ", " +
                 std::to_string(error_control) + ", " + std::string(binary_path) +
                 ") = " + std::to_string(handle));
  return handle;
}

void FakeServiceManager::CloseServiceHandle(ScHandle handle) {
  // A double close fails the test; the handle's service name is kept, but ServiceOf rejects it
  // because it is no longer open.
  if (open_.erase(handle) == 0) {
    ADD_FAILURE() << "CloseServiceHandle with " << handle << ", not an open handle";
  }
  log_.push_back("CloseServiceHandle(" + std::to_string(handle) + ")");
}

int FakeDesktop::MessageBoxA(void* owner, const std::string& text,
                             const std::string& caption, unsigned style) {
  // while_open is cleared before it runs, so a box shown from within it does not run it again; its
  // log lines come before this box's line.
  if (while_open) std::exchange(while_open, nullptr)();
  // With the script empty, every box answers 1.
  int answer = 1;  // IDOK
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  log_.push_back("MessageBoxA(" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(owner)) + ", " + text +
                 ", " + caption + ", " + Hex(style) + ") = " + std::to_string(answer));
  return answer;
}

void FakeDesktop::WinExec(const std::string& command_line, int show) {
  log_.push_back("WinExec(" + command_line + ", " + std::to_string(show) + ")");
}

void FakeDesktop::ShellExecuteA(void* owner, const std::string& item, int show) {
  log_.push_back("ShellExecuteA(" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(owner)) + ", " + item +
                 ", " + std::to_string(show) + ")");
}

void FakeControls::SetFlatButton2Caption(const std::string& caption) {
  flat_button2_caption = caption;
  log_.push_back("SetFlatButton2Caption(" + caption + ")");
}

void FakeControls::DisableFlatButton1() {
  flat_button1_enabled = false;
  log_.push_back("DisableFlatButton1()");
}

void FakeControls::Close() {
  // Logged before FormClose runs, so "Close()" comes ahead of any close-time work in the log.
  log_.push_back("Close()");
  closed = true;
  if (form != nullptr) form->FormClose();
}

}  // namespace bv::update::test
