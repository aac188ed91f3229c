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

int Scaled(int pixels) { return MulDiv(pixels, ScreenDpi(), 96); }

RECT Scaled(int left, int top, int width, int height) {
  return RECT{Scaled(left), Scaled(top), Scaled(left + width), Scaled(top + height)};
}

}  // namespace bv::window
