// The last backups at a glance: a line or two per folder pair, failures in
// red, scrolled when there are more than fit, and under them a chart of the
// last days, one bar per backup. It only
// draws what it is given. Its window text holds every line it shows, so
// screen readers and the window tests can read it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "service/log/backup_history.h"
#include "window/base_window_win32.h"

namespace bv::settings {

struct PanelLine {
  std::string text;
  bool failure = false;
};

class HistoryPanel : public window::BaseWindow<HistoryPanel> {
 public:
  bool Create(HWND parent, const RECT& bounds, HFONT font);

  // Shows lines above a chart of days days with the given bars.
  void Show(std::vector<PanelLine> lines, std::vector<BackupBar> bars, int days);

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);

 private:
  void Paint(HDC dc);
  int LineHeight() const;
  int RowsShown() const;
  void UpdateScrollBar();
  void ScrollTo(int first_line);

  HFONT font_ = nullptr;
  std::vector<PanelLine> lines_;
  std::vector<BackupBar> bars_;
  int days_ = 30;
  int first_line_ = 0;  // the line shown at the top
};

}  // namespace bv::settings
