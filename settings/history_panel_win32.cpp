/*
 * A child window that draws text lines above a day-by-day bar chart of recent backups. Show stores
 * what to draw, mirrors it into the window text and updates the scroll bar. HandleMessage
 * repaints, scrolls and resizes around first_line_, which UpdateScrollBar keeps within range.
 * RowsShown and Paint both reserve the bottom of the client area for the chart, so the scroll
 * range matches the lines actually drawn.
 */
#include "settings/history_panel_win32.h"

#include <algorithm>

#include "window/dpi_win32.h"

namespace bv::settings {
namespace {

constexpr COLORREF kFailureColor = RGB(204, 0, 0);
constexpr COLORREF kBarColor = RGB(0, 120, 60);
constexpr int kChartHeight = 48;  // at 96 dots per inch, with its captions

void FillColor(HDC dc, const RECT& r, COLORREF color) {
  const HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

using window::Scaled;

bool HistoryPanel::Create(HWND parent, const RECT& bounds, HFONT font) {
  font_ = font;
  WNDCLASSEXW settings{};
  // The whole window is redrawn on any resize, because the chart's slots and the number of rows
  // shown depend on the client size.
  settings.style = CS_HREDRAW | CS_VREDRAW;
  settings.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  return CreateWindowOf(L"THistoryPanel", settings, WS_EX_CLIENTEDGE,
                        WS_CHILD | WS_VISIBLE | WS_VSCROLL, "", bounds.left, bounds.top,
                        bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                        nullptr);
}

void HistoryPanel::Show(std::vector<PanelLine> lines, std::vector<BackupBar> bars,
                        int days) {
  lines_ = std::move(lines);
  bars_ = std::move(bars);
  days_ = days;
  std::string text;
  for (const PanelLine& line : lines_) text += line.text + "\n";
  const auto failed = std::count_if(bars_.begin(), bars_.end(),
                                    [](const BackupBar& bar) { return bar.failed; });
  // The window text ends with a summary of the bar count and how many bars failed, after one text
  // per line.
  text += "近" + std::to_string(days_) + "天:" + std::to_string(bars_.size()) +
          "次备份," + std::to_string(failed) + "次有失败";
  SetWindowTextW(hwnd_, Utf16(text).c_str());
  // The scroll bar is updated first, so the repaint uses a first_line_ already clamped to the new
  // line count.
  UpdateScrollBar();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

int HistoryPanel::LineHeight() const {
  const HDC dc = GetDC(hwnd_);
  const HGDIOBJ old_font = SelectObject(dc, font_);
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);
  // This is the same sum Paint uses, so row counts match what is drawn.
  return metrics.tmHeight + metrics.tmExternalLeading;
}

int HistoryPanel::RowsShown() const {
  RECT client;
  GetClientRect(hwnd_, &client);
  // For example, a 200-pixel client at 96 dots per inch with 16-pixel lines gives (200 - 48 - 4) /
  // 16 = 9 rows, and never fewer than 1.
  const int room = client.bottom - Scaled(kChartHeight) - Scaled(4);
  return std::max(1, room / LineHeight());
}

// More lines than fit above the chart scroll; the bar shows only then.
void HistoryPanel::UpdateScrollBar() {
  const int rows = RowsShown();
  const int count = static_cast<int>(lines_.size());
  // With 20 lines and 9 rows the top line stays between 0 and 11, so the last page is always full.
  first_line_ = std::clamp(first_line_, 0, std::max(0, count - rows));
  // The range is 0 to count - 1 with a page of rows, and the position is the clamped top line.
  SCROLLINFO info{sizeof info,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  std::max(0, count - 1),
                  static_cast<UINT>(rows),
                  first_line_,
                  0};
  SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
}

void HistoryPanel::ScrollTo(int first_line) {
  const int before = first_line_;
  first_line_ = first_line;
  UpdateScrollBar();
  // A position clamped back to where it was causes no repaint, so scrolling past either end
  // changes nothing on screen.
  if (first_line_ != before) InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT HistoryPanel::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      GetScrollInfo(hwnd_, SB_VERT, &info);
      const int rows = RowsShown();
      switch (LOWORD(w)) {
        case SB_LINEUP:
          ScrollTo(first_line_ - 1);
          break;
        case SB_LINEDOWN:
          ScrollTo(first_line_ + 1);
          break;
        case SB_PAGEUP:
          ScrollTo(first_line_ - rows);
          break;
        case SB_PAGEDOWN:
          ScrollTo(first_line_ + rows);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // Thumb drags use the tracking position, which SCROLLINFO carries only because it was
          // read with SIF_ALL.
          ScrollTo(info.nTrackPos);
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Each 120-unit wheel notch moves three lines, upward for a positive delta. Integer division
      // drops partial deltas smaller than one notch.
      ScrollTo(first_line_ - GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3);
      return 0;
    case WM_SIZE:
      UpdateScrollBar();
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(w), &r, GetSysColorBrush(COLOR_WINDOW));
      // Returning 1 tells Windows the background has been erased.
      return 1;
    }
  }
  return DefWindowProcW(hwnd_, message, w, l);
}

void HistoryPanel::Paint(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  const HGDIOBJ old_font = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, &metrics);
  const int line_height = metrics.tmHeight + metrics.tmExternalLeading;
  const int chart_top = client.bottom - Scaled(kChartHeight);

  // The lines from the first one scrolled to, as many as fit above the
  // chart; a long one ends in an ellipsis.
  int y = Scaled(4);
  for (std::size_t i = static_cast<std::size_t>(first_line_); i < lines_.size(); ++i) {
    const PanelLine& line = lines_[i];
    // A line that would cross the chart's top ends the list, even if more lines remain.
    if (y + line_height > chart_top) break;
    RECT r{Scaled(6), y, client.right - Scaled(6), y + line_height};
    SetTextColor(dc, line.failure ? kFailureColor : GetSysColor(COLOR_WINDOWTEXT));
    const std::wstring wide = Utf16(line.text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r,
              DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    y += line_height;
  }

  // The chart: one slot per day, oldest on the left, today on the right; the
  // backups of a day share its slot. Bars grow with the files copied, and a
  // backup that copied nothing still shows as a sliver.
  const int left = Scaled(6), right = client.right - Scaled(6);
  // The baseline sits one line height above the bottom margin, leaving room for the captions
  // beneath it.
  const int base = client.bottom - Scaled(4) - line_height;
  const int top = chart_top + Scaled(4);
  FillColor(dc, RECT{left, base, right, base + 1}, GetSysColor(COLOR_GRAYTEXT));
  // Starting at 1 keeps the height division defined when every bar copied nothing.
  std::int64_t most = 1;
  for (const BackupBar& bar : bars_) most = std::max(most, bar.files_copied);
  // With 540 pixels between the margins and 30 days, each slot is 18 pixels wide; a slot is never
  // narrower than 1 pixel.
  const int slot = std::max(1, (right - left) / std::max(days_, 1));
  for (int day = 0; day < days_; ++day) {
    std::vector<const BackupBar*> of_day;
    for (const BackupBar& bar : bars_)
      if (bar.days_ago == days_ - 1 - day) of_day.push_back(&bar);
    if (of_day.empty()) continue;
    const int width = std::max(1, (slot - Scaled(2)) / static_cast<int>(of_day.size()));
    int x = left + day * slot + Scaled(1);
    for (const BackupBar* bar : of_day) {
      // Heights are computed in 64-bit arithmetic. With 30 pixels of room and a most of 100, a bar
      // of 25 files is 30 * 25 / 100 = 7 pixels; anything lower is raised to Scaled(2).
      const int height = std::max<int>(
          Scaled(2), static_cast<int>((base - top) * bar->files_copied / most));
      // Bars wider than 2 pixels give up one pixel to leave a gap between neighbours.
      FillColor(dc, RECT{x, base - height, x + width - (width > 2 ? 1 : 0), base},
                bar->failed ? kFailureColor : kBarColor);
      x += width;
    }
  }
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT caption{left, base + 1, right, client.bottom};
  const std::wstring from = Utf16(std::to_string(days_ - 1) + "天前");
  // Both captions share one rectangle, one aligned left and the other right.
  DrawTextW(dc, from.c_str(), static_cast<int>(from.size()), &caption,
            DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
  const std::wstring today = Utf16("今天");
  DrawTextW(dc, today.c_str(), static_cast<int>(today.size()), &caption,
            DT_SINGLELINE | DT_NOPREFIX | DT_RIGHT);
  SelectObject(dc, old_font);
}

}  // namespace bv::settings
