// The settings window: the folder pairs, the schedule and options of
// jdbak.ini beside the program, a backup on request, the service's state and
// the last backups. Everything it shows of the file is re-read from it; a
// save writes only what the user changed (settings_file.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "service/config/config_file.h"
#include "settings/history_panel_win32.h"
#include "settings/restore_page_win32.h"
#include "settings/settings_file.h"
#include "window/base_window_win32.h"
#include "window/desktop.h"
#include "window/flat_button_win32.h"
#include "window/service_manager.h"

namespace bv::settings {

inline constexpr char kTitle[] = "备份设置";

class SettingsWindow : public window::BaseWindow<SettingsWindow> {
 public:
  SettingsWindow(window::ServiceManager& manager, window::Desktop& desktop);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Creates the window centred on the desktop and shows it. The program ends
  // its message loop when the window has been destroyed.
  bool Create(int show);

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);

 private:
  HWND AddControl(const wchar_t* kind, const char* text, DWORD style, int id,
                  const RECT& bounds);
  HWND AddLabel(const char* text, int left, int top, int width);
  std::string Text(HWND control) const;
  void SetText(HWND control, const std::string& text);

  // Fills the controls from the file.
  void Load();
  void FillPairList();
  // The settings as the controls hold them; false, with the reason shown
  // under the options, when a value does not read.
  bool Edited(BackupSettings& edited);
  void CheckTypedValues();
  void SelectPair();
  void AddPair();
  void ChangePair();
  void RemovePair();
  void Browse(HWND edit);
  void Save();
  void BackUpNow();
  void StartService();
  void OpenLogFolder();
  // The timer: the service's state, a pending backup request and the log.
  void Refresh();
  void RefreshHistory();
  int Box(const std::string& text, unsigned style);

  window::ServiceManager& manager_;
  window::Desktop& desktop_;
  IniFile file_;
  BackupSettings shown_;
  std::vector<FolderPair> pairs_;
  bool backup_requested_ = false;
  std::string history_signature_;
  int history_age_ = 0;

  HFONT font_ = nullptr;
  HWND pair_list_ = nullptr;
  HWND source_edit_ = nullptr;
  HWND target_edit_ = nullptr;
  HWND interval_edit_ = nullptr;
  HWND time_edit_ = nullptr;
  HWND keep_days_edit_ = nullptr;
  HWND catch_up_box_ = nullptr;
  HWND sound_box_ = nullptr;
  HWND hint_label_ = nullptr;
  HWND backup_label_ = nullptr;
  HWND service_label_ = nullptr;
  window::FlatButton browse_source_, browse_target_, add_, change_, remove_;
  window::FlatButton save_, backup_now_, start_service_, open_log_;
  HistoryPanel history_;
  window::FlatButton open_restore_;
  RestorePage restore_page_;
};

}  // namespace bv::settings
