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

// The windows' font: 12 pixels at 96 dots per inch, with the Chinese
// character set. The caller deletes it.
HFONT CreateWindowFont();

// The frame of a top-level window of the given style whose client area is
// client_width x client_height at 96 dots per inch, centred on the desktop;
// a frame taller than the desktop keeps its title bar on it.
RECT CentredFrame(int client_width, int client_height, DWORD style);

}  // namespace bv::window
