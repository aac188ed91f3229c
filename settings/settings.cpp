// The settings window's program entry: one window, run until it is closed.
#include <windows.h>

#include "settings/settings_window_win32.h"
#include "window/desktop.h"
#include "window/service_manager.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  bv::settings::SettingsWindow window(bv::window::SystemServiceManager(),
                                      bv::window::SystemDesktop());
  if (!window.Create(show)) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the fields.
    if (IsDialogMessageW(window.hwnd(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
