// The Wine tests' own service tool, for what Wine's sc cannot do: send pause,
// continue and interrogate, wait for a state, print every status field, read
// the registration and the raw bytes of the description. It also serves as
// the ordinary process that keeps a prefix's services alive ("sleep").
//
//   svcctl qc NAME                 registration fields, one per line
//   svcctl description NAME        the Description value's bytes in hex
//   svcctl start NAME              start, wait while start pending, status
//   svcctl control NAME CODE       send CODE, print the answer, wait while
//                                  pending, print the status again
//   svcctl stop-and-exit NAME      stop, wait for stopped and for the
//                                  service's process to end
//   svcctl status NAME             the status
//   svcctl sleep                   sleeps until killed
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "svcctl: %s failed: %lu\n", what, GetLastError());
  return 1;
}

void PrintStatus(const char* label, const SERVICE_STATUS& s) {
  std::printf(
      "%s state=%lu accepted=%lu type=0x%lx exit=%lu specific=%lu "
      "checkpoint=%lu waithint=%lu\n",
      label, s.dwCurrentState, s.dwControlsAccepted, s.dwServiceType, s.dwWin32ExitCode,
      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
  std::fflush(stdout);
}

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// The state a control request leads to, or 0 when it changes none. The
// answer to ControlService can still show the state from before the request,
// when the service's control thread has not taken it yet; waiting for the
// pending states alone would then end too early.
DWORD TargetState(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOPPED;
    case SERVICE_CONTROL_PAUSE: return SERVICE_PAUSED;
    case SERVICE_CONTROL_CONTINUE: return SERVICE_RUNNING;
    default: return 0;
  }
}

// Polls for up to 20 s until the service reports target (or, for 0, until no
// state is pending).
bool WaitForState(SC_HANDLE service, DWORD target, SERVICE_STATUS& status) {
  for (int i = 0; i < 200; ++i) {
    if (!QueryServiceStatus(service, &status)) return false;
    if (target == 0 ? !IsPending(status.dwCurrentState) : status.dwCurrentState == target)
      return true;
    Sleep(100);
  }
  return true;
}

int Qc(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfigA(service, nullptr, 0, &needed);
  std::vector<char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service, config, needed, &needed))
    return Fail("QueryServiceConfigA");
  std::string deps;
  for (const char* d = config->lpDependencies; d && *d; d += std::strlen(d) + 1)
    deps += std::string(d) + ";";
  std::printf(
      "type=0x%lx\nstart=%lu\nerror=%lu\npath=%s\naccount=%s\ndisplay=%s\n"
      "group=%s\ndeps=%s\n",
      config->dwServiceType, config->dwStartType, config->dwErrorControl,
      config->lpBinaryPathName,
      config->lpServiceStartName ? config->lpServiceStartName : "", config->lpDisplayName,
      config->lpLoadOrderGroup ? config->lpLoadOrderGroup : "", deps.c_str());
  return 0;
}

int Description(const char* name) {
  const std::string path = std::string("System\\CurrentControlSet\\Services\\") + name;
  char data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  const LONG rc = RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), "Description",
                               RRF_RT_ANY, &type, data, &size);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "svcctl: no Description (%ld)\n", rc);
    return 1;
  }
  std::printf("type=%lu\n", type);
  for (DWORD i = 0; i < size; ++i)
    std::printf("%02x", static_cast<unsigned char>(data[i]));
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: svcctl COMMAND NAME [CODE]\n");
    return 2;
  }
  const std::string command = argv[1];
  const char* name = argv[2];
  if (command == "description") return Description(name);

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return Fail("OpenSCManagerA");
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (!service) return Fail("OpenServiceA");
  SERVICE_STATUS status{};
  int rc = 0;
  if (command == "qc") {
    rc = Qc(service);
  } else if (command == "status") {
    if (!QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
    PrintStatus("status", status);
  } else if (command == "start") {
    if (!StartServiceA(service, 0, nullptr)) return Fail("StartServiceA");
    if (!WaitForState(service, 0, status)) return Fail("QueryServiceStatus");
    PrintStatus("status", status);
  } else if (command == "control" && argc >= 4) {
    const DWORD code = std::strtoul(argv[3], nullptr, 10);
    if (!ControlService(service, code, &status)) return Fail("ControlService");
    PrintStatus("answer", status);
    if (!WaitForState(service, TargetState(code), status))
      return Fail("QueryServiceStatus");
    PrintStatus("status", status);
  } else if (command == "stop-and-exit") {
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&process), sizeof process, &needed))
      return Fail("QueryServiceStatusEx");
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId);
    if (!handle) return Fail("OpenProcess");
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
      return Fail("ControlService");
    PrintStatus("answer", status);
    if (!WaitForState(service, SERVICE_STOPPED, status)) return Fail("QueryServiceStatus");
    PrintStatus("status", status);
    const DWORD wait = WaitForSingleObject(handle, 10000);
    std::printf("process=%s\n", wait == WAIT_OBJECT_0 ? "ended" : "running");
    CloseHandle(handle);
  } else {
    std::fprintf(stderr, "svcctl: unknown command %s\n", command.c_str());
    rc = 2;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return rc;
}
