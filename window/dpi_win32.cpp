/*
 * Turns layout lengths given at 96 dots per inch into pixels at the screen's setting, which is
 * read once from the screen's device context, and builds the shared font and the centred top-level
 * frame from those scaled lengths.
 */
#include "window/dpi_win32.h"

namespace bv::window {

int ScreenDpi() {
  static const int dpi = [] {
    const HDC screen = GetDC(nullptr);
    const int dots = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dots > 0 ? dots : 96;
  }();
  return dpi;
}

// MulDiv rounds rather than truncates: at 144 dots per inch, 12 becomes 12*144/96 = 18.
int Scaled(int pixels) { return MulDiv(pixels, ScreenDpi(), 96); }

RECT Scaled(int left, int top, int width, int height) {
  // The edges are scaled rather than the width, so rectangles that touch at 96 dots per inch still
  // touch: left 10, width 6 at 144 dots per inch gives 15 to 24.
  return RECT{Scaled(left), Scaled(top), Scaled(left + width), Scaled(top + height)};
}

HFONT CreateWindowFont() {
  return CreateFontW(-Scaled(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Arial");
}

RECT CentredFrame(int client_width, int client_height, DWORD style) {
  RECT frame{0, 0, Scaled(client_width), Scaled(client_height)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int desktop_top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN) +
                   (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  int top = desktop_top + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  if (top < desktop_top) top = desktop_top;
  return RECT{left, top, left + width, top + height};
}

}  // namespace bv::window
