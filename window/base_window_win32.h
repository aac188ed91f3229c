// A window class whose procedure finds its C++ object through the window's
// user data, so no window needs a global to reach its object.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32_text.h"

namespace bv::window {

// Derived provides LRESULT HandleMessage(UINT, WPARAM, LPARAM). The object
// must outlive its window; hwnd() is null before creation and after
// destruction.
template <class Derived>
class BaseWindow {
 public:
  HWND hwnd() const { return hwnd_; }

 protected:
  // Registers class_name on first use with the given class settings, then
  // creates the window with this object as its owner. title is UTF-8.
  bool CreateWindowOf(const wchar_t* class_name, WNDCLASSEXW settings, DWORD ex_style,
                      DWORD style, const std::string& title, int x, int y, int width,
                      int height, HWND parent, HMENU id) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(instance, class_name, &existing)) {
      settings.cbSize = sizeof settings;
      settings.lpfnWndProc = &BaseWindow::WindowProc;
      settings.hInstance = instance;
      settings.lpszClassName = class_name;
      if (!RegisterClassExW(&settings)) return false;
    }
    return CreateWindowExW(ex_style, class_name, Utf16(title).c_str(), style, x, y, width,
                           height, parent, id, instance, this) != nullptr;
  }

  HWND hwnd_ = nullptr;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    BaseWindow* self = nullptr;
    if (message == WM_NCCREATE) {
      self =
          static_cast<BaseWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->hwnd_ = hwnd;
    } else {
      self = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (self == nullptr) return DefWindowProcW(hwnd, message, w, l);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, w, l);
    }
    return static_cast<Derived*>(self)->HandleMessage(message, w, l);
  }
};

}  // namespace bv::window
