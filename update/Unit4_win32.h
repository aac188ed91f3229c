// The upgrade window on Win32: the fixed-size main window of TForm1 with its
// labels and flat buttons. It owns its fonts and controls, feeds their events
// to the TForm1 handlers and carries out what the handlers ask of it.
#pragma once

#include <windows.h>

#include "update/Unit4.h"
#include "window/base_window_win32.h"
#include "window/flat_button_win32.h"

namespace bv::update {

class TForm1Window : public BaseWindow<TForm1Window>, public FormControls {
 public:
  TForm1Window(ServiceManager& manager, Desktop& desktop);
  ~TForm1Window() override;
  TForm1Window(const TForm1Window&) = delete;
  TForm1Window& operator=(const TForm1Window&) = delete;

  // Creates the window centred on the desktop and shows it. The program
  // ends its message loop when the window has been destroyed.
  bool Create(int show);

  void SetFlatButton2Caption(const std::string& caption) override;
  void DisableFlatButton1() override;
  void Close() override;
  void* Handle() override { return hwnd_; }

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);

 private:
  HWND AddLabel(const char* text, int left, int top, DWORD extra);

  TForm1 form_;
  HFONT font_ = nullptr;
  FlatButton flat_button1_;
  FlatButton flat_button2_;
  HWND label5_ = nullptr;
  FlatButton flat_button3_;
};

}  // namespace bv::update
