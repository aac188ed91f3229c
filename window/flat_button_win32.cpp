/*
 * Implements the flat button's window procedure and its drawing. Mouse and keyboard each keep
 * their own press flag, mouse_down_ and space_down_, and SetPressed turns whichever is active into
 * pressed_, repainting only when it changes. hot_ follows the pointer through a one-shot leave
 * notice. Paint reads pressed_, hot_, the focus and the enabled state to choose the frame colours
 * and the caption offset.
 */
#include "window/flat_button_win32.h"

#include <windowsx.h>

namespace bv::window {
namespace {

// Draws a one-pixel border, with the top and left edges in one system colour and the bottom and
// right in the other; swapping the two makes the button look raised or sunk.
void Frame(HDC dc, RECT r, int top_left_color, int bottom_right_color) {
  const HBRUSH top_left = GetSysColorBrush(top_left_color);
  const HBRUSH bottom_right = GetSysColorBrush(bottom_right_color);
  RECT edge{r.left, r.top, r.right, r.top + 1};
  FillRect(dc, &edge, top_left);
  edge = {r.left, r.top, r.left + 1, r.bottom};
  FillRect(dc, &edge, top_left);
  edge = {r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(dc, &edge, bottom_right);
  edge = {r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &edge, bottom_right);
}

}  // namespace

bool FlatButton::Create(HWND parent, int id, const RECT& bounds,
                        const std::string& caption, HFONT font,
                        std::function<void()> on_click) {
  font_ = font;
  on_click_ = std::move(on_click);
  WNDCLASSEXW settings{};
  settings.style = CS_HREDRAW | CS_VREDRAW;
  settings.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The id is passed as the menu handle, which is how a child window takes its control id.
  return CreateWindowOf(L"TFlatButton", settings, 0, WS_CHILD | WS_VISIBLE, caption,
                        bounds.left, bounds.top, bounds.right - bounds.left,
                        bounds.bottom - bounds.top, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

void FlatButton::SetCaption(const std::string& caption) {
  SetWindowTextW(hwnd_, Utf16(caption).c_str());
}

void FlatButton::SetEnabled(bool enabled) { EnableWindow(hwnd_, enabled); }

bool FlatButton::CursorInside(LPARAM l) const {
  RECT client;
  GetClientRect(hwnd_, &client);
  // GET_X_LPARAM keeps the sign, so a captured pointer left of or above the button gives a
  // negative coordinate and counts as outside.
  const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  return PtInRect(&client, at) != 0;
}

void FlatButton::SetPressed(bool pressed) {
  if (pressed_ == pressed) return;
  pressed_ = pressed;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT FlatButton::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    // Paint fills the whole client area itself, so an erase here would only be painted over.
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd_);
      // Capture keeps the moves and the release coming to this button after the pointer leaves it,
      // so dragging off and back on lifts and sinks it again.
      SetCapture(hwnd_);
      mouse_down_ = true;
      SetPressed(true);
      return 0;
    case WM_MOUSEMOVE:
      if (!hot_) {
        hot_ = true;
        // TrackMouseEvent sends one WM_MOUSELEAVE and then stops, so it is armed again only on the
        // first move after each leave.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      if (mouse_down_) SetPressed(CursorInside(l));
      return 0;
    case WM_MOUSELEAVE:
      hot_ = false;
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      if (!mouse_down_) return 0;
      const bool inside = CursorInside(l);
      mouse_down_ = false;
      SetPressed(false);
      ReleaseCapture();
      // Last thing done: the click may close the window and destroy this one.
      if (inside && on_click_) on_click_();
      return 0;
    }
    case WM_CAPTURECHANGED:
      mouse_down_ = false;
      // Losing capture ends a mouse press without a click; a space press held at the same time
      // keeps the button down.
      SetPressed(space_down_);
      return 0;
    case WM_KEYDOWN:
      if (w == VK_SPACE && !mouse_down_) {
        space_down_ = true;
        SetPressed(true);
        return 0;
      }
      break;
    case WM_KEYUP:
      if (w == VK_SPACE && space_down_) {
        space_down_ = false;
        SetPressed(false);
        if (on_click_) on_click_();
        return 0;
      }
      break;
    case WM_SETFOCUS:
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      space_down_ = false;
      // Losing focus cancels a space press without a click, while a mouse press still in progress
      // keeps the button down.
      SetPressed(mouse_down_);
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_ENABLE:
      // Disabling drops a space press and releases capture, which sends WM_CAPTURECHANGED and so
      // clears the mouse press as well.
      if (!w) {
        space_down_ = false;
        if (mouse_down_) ReleaseCapture();
      }
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text first, so the repaint reads the new caption.
      const LRESULT result = DefWindowProcW(hwnd_, message, w, l);
      InvalidateRect(hwnd_, nullptr, FALSE);
      return result;
    }
  }
  return DefWindowProcW(hwnd_, message, w, l);
}

void FlatButton::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const bool enabled = IsWindowEnabled(hwnd_) != 0;
  if (enabled && pressed_) {
    Frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  } else if (enabled && (hot_ || GetFocus() == hwnd_)) {
    Frame(dc, r, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  } else {
    Frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
  }

  wchar_t caption[256];
  const int length = GetWindowTextW(hwnd_, caption, 256);
  const HGDIOBJ old_font = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  RECT text = r;
  if (pressed_) OffsetRect(&text, 1, 1);
  constexpr UINT kFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  if (enabled) {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, caption, length, &text, kFormat);
  } else {
    // The embossed look: a light copy one pixel down and right, grey on top.
    RECT light = text;
    OffsetRect(&light, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, caption, length, &light, kFormat);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    DrawTextW(dc, caption, length, &text, kFormat);
  }
  if (enabled && GetFocus() == hwnd_) {
    RECT focus = r;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(dc, &focus);
  }
  SelectObject(dc, old_font);
}

}  // namespace bv::window
