// A helper for the window tests under Wine (the upgrade and settings windows):
// keeps the prefix's services alive, reports services and describes the
// windows on screen.
//   window_probe sleep                      runs until killed
//   window_probe state NAME                 current state number, or "none"
//   window_probe wait NAME STATE SECONDS    exit 0 once NAME is in STATE
//                                           ("none": not registered)
//   window_probe path NAME                  the registered program path
//   window_probe window CLASS               client size, style and controls
//   window_probe boxes                      texts of the open message boxes
//   window_probe close CLASS                asks the window to close, as Alt+F4
//                                           does, even while it takes no input
//   window_probe fit CLASS                  one line per control that leaves the
//                                           client area, overlaps another or whose
//                                           text is wider than it; exit 1 if any
//   window_probe settext CLASS ID TEXT      puts TEXT (any Unicode) into the
//                                           control with that id, as typing would
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  char class_name[64], text[4096];
  GetClassNameA(child, class_name, sizeof class_name);
  GetWindowTextA(child, text, sizeof text);
  // One line per control: the lines of a multi-line text are joined by " / ".
  std::string joined;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') {
      joined += " / ";
    } else if (*c != '\r') {
      joined += *c;
    }
  }
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  std::printf("control %s|%s|%d|%d|%ld|%ld|%ld|%ld|0x%lx|%d\n", class_name,
              joined.c_str(), IsWindowEnabled(child) ? 1 : 0, GetFocus() == child ? 1 : 0,
              r.left, r.top, r.right - r.left, r.bottom - r.top,
              static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
              static_cast<int>(SendMessageA(child, BM_GETCHECK, 0, 0)) *
                  (_stricmp(class_name, "Button") == 0 ? 1 : 0));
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

struct Placed {
  HWND window;
  RECT bounds;
  std::string name;
};

// Reports what a reader would see cut off or overprinted: a control that
// reaches past the client area, two controls that overlap, and a one-line
// text wider than its control. Edit fields and lists scroll, so only their
// bounds count.
int CheckFit(const char* class_name) {
  HWND window = FindWindowA(class_name, nullptr);
  if (window == nullptr) return 2;
  RECT client;
  GetClientRect(window, &client);
  std::vector<Placed> placed;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM list) -> BOOL {
        if (!IsWindowVisible(child)) return TRUE;
        char name[64], text[512];
        GetClassNameA(child, name, sizeof name);
        GetWindowTextA(child, text, sizeof text);
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
        reinterpret_cast<std::vector<Placed>*>(list)->push_back(
            {child, r, std::string(name) + " '" + text + "'"});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&placed));
  int problems = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    if (p.bounds.left < 0 || p.bounds.top < 0 || p.bounds.right > client.right ||
        p.bounds.bottom > client.bottom) {
      std::printf("outside %s\n", p.name.c_str());
      ++problems;
    }
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      RECT both;
      if (IntersectRect(&both, &p.bounds, &placed[j].bounds)) {
        std::printf("overlap %s %s\n", p.name.c_str(), placed[j].name.c_str());
        ++problems;
      }
    }
    char name[64];
    GetClassNameA(p.window, name, sizeof name);
    const bool checkbox = _stricmp(name, "Button") == 0;
    if (_stricmp(name, "Static") != 0 && !checkbox &&
        std::strcmp(name, "TFlatButton") != 0)
      continue;
    wchar_t text[512];
    const int length = GetWindowTextW(p.window, text, 512);
    if (length == 0) continue;
    const HDC dc = GetDC(p.window);
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(p.window, WM_GETFONT, 0, 0));
    const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, text, length, &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(p.window, dc);
    RECT inside;
    GetClientRect(p.window, &inside);
    // A check box's square and gap come before its text.
    const int room = inside.right - (checkbox ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
    if (size.cx > room || size.cy > inside.bottom) {
      std::printf("cut %s: text %ldx%ld in %dx%ld\n", p.name.c_str(), size.cx, size.cy,
                  room, inside.bottom);
      ++problems;
    }
  }
  std::printf("checked %zu controls\n", placed.size());
  return problems == 0 ? 0 : 1;
}

int SetText(const char* class_name, int id) {
  HWND window = FindWindowA(class_name, nullptr);
  HWND control = window ? GetDlgItem(window, id) : nullptr;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (control == nullptr || args == nullptr || count < 5) return 1;
  SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[4]));
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
               reinterpret_cast<LPARAM>(control));
  LocalFree(args);
  return 0;
}

// The texts of the controls with these ids, a line each, as they hold them:
// asked of the control itself, as another process is not given an edit
// field's text by GetWindowText.
int PrintTexts(const char* class_name, char** ids, int count) {
  HWND window = FindWindowA(class_name, nullptr);
  if (window == nullptr) return 1;
  for (int i = 0; i < count; ++i) {
    char text[4096] = {};
    if (HWND control = GetDlgItem(window, std::atoi(ids[i])))
      SendMessageA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    std::printf("%s\n", text);
  }
  return 0;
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
  } else if (command == "fit" && argc == 3) {
    return CheckFit(argv[2]);
  } else if (command == "settext" && argc == 5) {
    return SetText(argv[2], std::atoi(argv[3]));
  } else if (command == "gettext" && argc >= 4) {
    return PrintTexts(argv[2], argv + 3, argc - 3);
  }
  std::fprintf(stderr,
               "usage: window_probe "
               "sleep|state|wait|path|window|boxes|close|fit|settext|gettext ...\n");
  return 2;
}
