// Layouts are written in pixels at 96 dots per inch. The programs' manifests
// declare them aware of the system's setting, so Windows leaves the scaling
// to them: every length goes through Scaled.
#pragma once

#include <windows.h>

namespace bv::window {

// The system's dots per inch, read once.
int ScreenDpi();

// pixels at 96 dots per inch, at the system's setting.
int Scaled(int pixels);

// A rectangle given at 96 dots per inch, at the system's setting.
RECT Scaled(int left, int top, int width, int height);

}  // namespace bv::window
