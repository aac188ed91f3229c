#include "update/Unit4_win32.h"

#include <cstring>

#include "window/dpi_win32.h"

namespace bv::update {
namespace {

constexpr int kClientWidth = 384;
constexpr int kClientHeight = 141;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kLabel5Id = 105;
constexpr int kIconId = 1;

}  // namespace

TForm1Window::TForm1Window(ServiceManager& manager, Desktop& desktop)
    : form_(*this, manager, desktop) {}

TForm1Window::~TForm1Window() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool TForm1Window::Create(int show) {
  font_ = CreateWindowFont();
  const RECT frame = CentredFrame(kClientWidth, kClientHeight, kStyle);

  WNDCLASSEXW settings{};
  settings.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  settings.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  settings.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
  // Without an application window of its own, this window's caption is also
  // the text of the task-bar button: the application title.
  if (!CreateWindowOf(L"TForm1", settings, 0, kStyle, kTitle, frame.left, frame.top,
                      frame.right - frame.left, frame.bottom - frame.top, nullptr,
                      nullptr)) {
    return false;
  }

  const auto dispatch = [](auto handler) {
    return [handler] { TForm1::DispatchEvent(handler); };
  };
  flat_button1_.Create(hwnd_, 101, Scaled(72, 104, 81, 25), kFlatButton1Text, font_,
                       dispatch([this] { form_.FlatButton1Click(); }));
  flat_button2_.Create(hwnd_, 102, Scaled(171, 104, 81, 25), kFlatButton2Text, font_,
                       dispatch([this] { form_.FlatButton2Click(); }));
  AddLabel(kLabel1Text, 22, 10, 0);
  AddLabel(kLabel2Text, 22, 32, 0);
  AddLabel(kLabel3Text, 22, 55, 0);
  AddLabel(kLabel4Text, 22, 78, 0);
  label5_ = AddLabel(kMakerAddress, 159, 78, SS_NOTIFY);
  SetWindowLongPtrW(label5_, GWLP_ID, kLabel5Id);
  flat_button3_.Create(hwnd_, 103, Scaled(272, 104, 81, 25), kFlatButton3Text, font_,
                       dispatch([this] { form_.FlatButton3Click(); }));

  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

// Labels take the size of their text in the window's font, as the stored
// widths do on the system they were laid out for; a font that comes out wider
// elsewhere then still shows the whole text on one line.
HWND TForm1Window::AddLabel(const char* text, int left, int top, DWORD extra) {
  SIZE size{};
  const HDC dc = GetDC(hwnd_);
  const HGDIOBJ old_font = SelectObject(dc, font_);
  const std::wstring wide = Utf16(text);
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);
  const HWND label = CreateWindowExW(
      0, L"STATIC", wide.c_str(),
      WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX | extra, Scaled(left),
      Scaled(top), size.cx, size.cy, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return label;
}

void TForm1Window::SetFlatButton2Caption(const std::string& caption) {
  flat_button2_.SetCaption(caption);
}

void TForm1Window::DisableFlatButton1() { flat_button1_.SetEnabled(false); }

// Posted, as the close box does, so that the button whose click asked for it
// has left its window procedure before the windows go.
void TForm1Window::Close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT TForm1Window::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      TForm1::DispatchEvent([this] { form_.FormClose(); });
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      if (LOWORD(w) == kLabel5Id && HIWORD(w) == STN_CLICKED) {
        TForm1::DispatchEvent([this] { form_.Label5Click(); });
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(w);
      const bool link = reinterpret_cast<HWND>(l) == label5_;
      SetTextColor(dc, link ? RGB(0, 0, 255) : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(w) == label5_) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
  }
  return DefWindowProcW(hwnd_, message, w, l);
}

}  // namespace bv::update
