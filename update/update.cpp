// The upgrade utility's program entry: one window, run until it is closed.
#include <windows.h>

#include "update/Unit4_win32.h"
#include "window/desktop.h"
#include "window/service_manager.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  bv::update::TForm1Window form1(bv::update::SystemServiceManager(),
                                 bv::update::SystemDesktop());
  if (!form1.Create(show)) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
