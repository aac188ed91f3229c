// A push button that draws itself flat: a thin frame that rises under the
// mouse and sinks while pressed, an embossed grey caption when disabled. It
// is never a tab stop; a mouse press gives it the focus. It clicks when the
// left button is released over it, or when the space bar is released while
// it has the focus.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "window/base_window_win32.h"

namespace bv::window {

class FlatButton : public BaseWindow<FlatButton> {
 public:
  // on_click runs on the window's thread, from within this button's window
  // procedure.
  bool Create(HWND parent, int id, const RECT& bounds, const std::string& caption,
              HFONT font, std::function<void()> on_click);

  void SetCaption(const std::string& caption);
  void SetEnabled(bool enabled);

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);

 private:
  void Paint(HDC dc);
  bool CursorInside(LPARAM l) const;
  void SetPressed(bool pressed);

  HFONT font_ = nullptr;
  std::function<void()> on_click_;
  bool mouse_down_ = false;
  bool space_down_ = false;
  bool pressed_ = false;
  bool hot_ = false;
};

}  // namespace bv::window
