/*
 * Creates Win32 child controls from UTF-8 texts and reads their texts back as UTF-8, converting
 * through UTF-16 both ways.
 */
#include "settings/controls_win32.h"

#include "platform/win32_text.h"

namespace bv::settings {

HWND AddChildControl(HWND parent, HFONT font, const wchar_t* kind, const char* text,
                     DWORD style, int id, const RECT& bounds) {
  const HWND control = CreateWindowExW(
      0, kind, Utf16(text).c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left,
      bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
      nullptr);
  // FALSE asks for no immediate redraw; the control uses the font when it is first painted.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

std::string ControlText(HWND control) {
  // One extra place holds the terminating null that GetWindowTextW writes. The string is then cut
  // to the number of characters actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(GetWindowTextW(control, text.data(), static_cast<int>(text.size())));
  return Utf8(text);
}

}  // namespace bv::settings
