// The settings window's "恢复" page: a file or folder of a pair got back as it
// was on a chosen day, and a verify of every pair's copies. Each runs on a
// thread of its own, through the same code as the restore and verify
// commands, and its lines show in the page as they come.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "window/base_window_win32.h"
#include "window/flat_button_win32.h"

namespace bv::settings {

inline constexpr char kRestoreTitle[] = "恢复";

class RestorePage : public window::BaseWindow<RestorePage> {
 public:
  RestorePage() = default;
  // Cuts a running verify off (it resumes next time) and waits for a
  // running restore to end.
  ~RestorePage();
  RestorePage(const RestorePage&) = delete;
  RestorePage& operator=(const RestorePage&) = delete;

  // Shows the page beside owner, made on first use with font; path fills the
  // path field when it is empty.
  void Show(HWND owner, HFONT font, const std::string& path);

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);

 private:
  bool Create(HWND owner, HFONT font);
  HWND AddControl(const wchar_t* kind, const char* text, DWORD style, int id,
                  const RECT& bounds);
  std::string Text(HWND control) const;
  // Starts a restore (or a verify) on the worker thread.
  void Start(bool verify);
  // The timer: shows the lines the worker gave since, and the end of its run.
  void Poll();
  void Append(const std::string& line);

  HFONT font_ = nullptr;
  HWND path_edit_ = nullptr;
  HWND date_edit_ = nullptr;
  HWND to_edit_ = nullptr;
  HWND output_ = nullptr;
  window::FlatButton restore_, verify_;

  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // Lines of the worker not yet shown, and whether its run has ended.
  std::string lines_;
  bool running_ = false;
  bool ended_ = false;
};

}  // namespace bv::settings
