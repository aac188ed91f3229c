// Child controls of the settings program's windows, made with the window's
// font; their texts in UTF-8.
#pragma once

#include <windows.h>

#include <string>

namespace bv::settings {

// A visible child control of parent of the class kind, with id.
HWND AddChildControl(HWND parent, HFONT font, const wchar_t* kind, const char* text,
                     DWORD style, int id, const RECT& bounds);

// The control's text.
std::string ControlText(HWND control);

}  // namespace bv::settings
