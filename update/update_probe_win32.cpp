// A helper for the upgrade window's tests under Wine: keeps the prefix's
// services alive, reports services and describes the windows on screen.
//   update_probe sleep                      runs until killed
//   update_probe state NAME                 current state number, or "none"
//   update_probe wait NAME STATE SECONDS    exit 0 once NAME is in STATE
//                                           ("none": not registered)
//   update_probe path NAME                  the registered program path
//   update_probe window CLASS               client size, style and controls
//   update_probe boxes                      texts of the open message boxes
//   update_probe close CLASS                asks the window to close, as Alt+F4
//                                           does, even while it takes no input
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string StateOf(const char* name) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return "no-manager";
  SC_HANDLE service = OpenServiceA(scm, name, SERVICE_QUERY_STATUS);
  std::string state = "none";
  SERVICE_STATUS status;
  if (service != nullptr) {
    if (QueryServiceStatus(service, &status))
      state = std::to_string(status.dwCurrentState);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(scm);
  return state;
}

int PrintPath(const char* name) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = scm ? OpenServiceA(scm, name, SERVICE_QUERY_CONFIG) : nullptr;
  int rc = 1;
  if (service != nullptr) {
    alignas(8) char block[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(block);
    DWORD needed = 0;
    if (QueryServiceConfigA(service, config, sizeof block, &needed)) {
      std::printf("%s\n", config->lpBinaryPathName);
      std::printf("start=%lu type=0x%lx error=%lu\n", config->dwStartType,
                  config->dwServiceType, config->dwErrorControl);
      rc = 0;
    }
    CloseServiceHandle(service);
  }
  if (scm) CloseServiceHandle(scm);
  return rc;
}

BOOL CALLBACK PrintControl(HWND child, LPARAM) {
  char class_name[64], text[256];
  GetClassNameA(child, class_name, sizeof class_name);
  GetWindowTextA(child, text, sizeof text);
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  std::printf("control %s|%s|%d|%d|%ld|%ld|%ld|%ld|0x%lx\n", class_name, text,
              IsWindowEnabled(child) ? 1 : 0, GetFocus() == child ? 1 : 0, r.left, r.top,
              r.right - r.left, r.bottom - r.top,
              static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)));
  return TRUE;
}

int PrintWindow(const char* class_name) {
  HWND window = FindWindowA(class_name, nullptr);
  if (window == nullptr) return 1;
  char title[256];
  GetWindowTextA(window, title, sizeof title);
  RECT client, frame;
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  std::printf("title %s\n", title);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  std::printf("frame %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
              frame.bottom - frame.top);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN));
  std::printf("style 0x%lx\n",
              static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
  std::printf("iconic %d\n", IsIconic(window) ? 1 : 0);
  std::printf("enabled %d\n", IsWindowEnabled(window) ? 1 : 0);
  // GetFocus is per thread; attach to the window's input state to see it.
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
  EnumChildWindows(window, PrintControl, 0);
  AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
  return 0;
}

BOOL CALLBACK PrintBox(HWND window, LPARAM) {
  char class_name[64];
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::strcmp(class_name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  char caption[256];
  GetWindowTextA(window, caption, sizeof caption);
  std::printf("box [%s]", caption);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM) -> BOOL {
        char name[64], text[512];
        GetClassNameA(child, name, sizeof name);
        GetWindowTextA(child, text, sizeof text);
        if (_stricmp(name, "Static") == 0 && text[0] != '\0') std::printf(" %s", text);
        return TRUE;
      },
      0);
  std::printf("\n");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sleep") {
    Sleep(INFINITE);
  } else if (command == "state" && argc == 3) {
    std::printf("%s\n", StateOf(argv[2]).c_str());
    return 0;
  } else if (command == "wait" && argc == 5) {
    const DWORD until = GetTickCount() + 1000 * std::atoi(argv[4]);
    while (StateOf(argv[2]) != argv[3]) {
      if (static_cast<LONG>(GetTickCount() - until) > 0) {
        std::printf("%s\n", StateOf(argv[2]).c_str());
        return 1;
      }
      Sleep(100);
    }
    return 0;
  } else if (command == "path" && argc == 3) {
    return PrintPath(argv[2]);
  } else if (command == "window" && argc == 3) {
    return PrintWindow(argv[2]);
  } else if (command == "boxes") {
    EnumWindows(PrintBox, 0);
    return 0;
  } else if (command == "close" && argc == 3) {
    HWND window = FindWindowA(argv[2], nullptr);
    return window != nullptr && PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: update_probe sleep|state|wait|path|window|boxes|close ...\n");
  return 2;
}
