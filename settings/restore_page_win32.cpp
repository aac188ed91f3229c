/*
 * A tool window that runs a restore or a backup verification on a worker thread and shows its
 * output. Start reads the form and the backup pairs on the window's thread and then launches the
 * worker. The worker writes each line to the log and to lines_ under mutex_. A 200 ms timer calls
 * Poll, which moves those lines into the output box and re-enables the buttons once the run has
 * ended; running_ allows only one run at a time.
 */
#include "settings/restore_page_win32.h"

#include <cstdio>

#include "platform/env.h"
#include "platform/win32_text.h"
#include "service/log/activity_log.h"
#include "service/recovery/restore.h"
#include "service/recovery/verify.h"
#include "settings/controls_win32.h"
#include "window/dpi_win32.h"

namespace bv::settings {
namespace {

using window::Scaled;

constexpr int kClientWidth = 560;
constexpr int kClientHeight = 360;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 200;

enum ControlId {
  kPathEdit = 300,
  kDateEdit,
  kToEdit,
  kOutput,
  kRestoreButton,
  kVerifyButton,
};

std::string Today() {
  const DateTime now = CurrentEnv().Now();
  char text[16];
  // Zero-padded year-month-day, the form the date label asks for, for example 2024-03-05.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.year, now.month, now.day);
  return text;
}

}  // namespace

RestorePage::~RestorePage() {
  // stop_ asks a running verification to stop. A restore is not given this flag, so the join waits
  // for it to finish. The window is destroyed only after the worker has ended.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void RestorePage::Show(HWND owner, HFONT font, const std::string& path) {
  if (hwnd_ == nullptr && !Create(owner, font)) return;
  // A path the user has already typed is kept.
  if (Text(path_edit_).empty()) SetWindowTextW(path_edit_, Utf16(path).c_str());
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

bool RestorePage::Create(HWND owner, HFONT font) {
  font_ = font;
  const RECT frame = window::CentredFrame(kClientWidth, kClientHeight, kStyle);
  WNDCLASSEXW page{};
  page.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  page.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  if (!CreateWindowOf(L"TRestoreForm", page, 0, kStyle, kRestoreTitle, frame.left,
                      frame.top, frame.right - frame.left, frame.bottom - frame.top,
                      owner, nullptr)) {
    return false;
  }
  AddControl(L"STATIC", "文件或目录(源目录或备份中的):", SS_LEFTNOWORDWRAP, 0,
             Scaled(12, 10, 536, 18));
  path_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kPathEdit,
                          Scaled(12, 30, 536, 22));
  AddControl(L"STATIC",
             "恢复到该日期时的样子(年-月-日 或 年-月-日 时:分):", SS_LEFTNOWORDWRAP, 0,
             Scaled(12, 60, 536, 18));
  date_edit_ =
      AddControl(L"EDIT", Today().c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                 kDateEdit, Scaled(12, 80, 160, 22));
  AddControl(L"STATIC", "恢复到目录(空白 = 源目录旁的新目录):", SS_LEFTNOWORDWRAP, 0,
             Scaled(12, 110, 536, 18));
  to_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kToEdit,
                        Scaled(12, 130, 536, 22));
  restore_.Create(hwnd_, kRestoreButton, Scaled(12, 162, 96, 26), "恢复", font_,
                  [this] { Start(false); });
  verify_.Create(hwnd_, kVerifyButton, Scaled(116, 162, 96, 26), "校验备份", font_,
                 [this] { Start(true); });
  output_ = AddControl(L"EDIT", "",
                       WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                           ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                       kOutput, Scaled(12, 198, 536, 150));
  // Output reaches the controls only through Poll on this timer, so the controls are changed on
  // the window's thread alone.
  SetTimer(hwnd_, kPollTimer, kPollMs, nullptr);
  return true;
}

HWND RestorePage::AddControl(const wchar_t* kind, const char* text, DWORD style, int id,
                             const RECT& bounds) {
  return AddChildControl(hwnd_, font_, kind, text, style, id, bounds);
}

std::string RestorePage::Text(HWND control) const { return ControlText(control); }

void RestorePage::Start(bool verify) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A click during a run is ignored.
    if (running_) return;
  }
  RestoreRequest request;
  // A verification takes no form fields; only a restore reads and checks them.
  if (!verify) {
    request.path = Text(path_edit_);
    request.to = Text(to_edit_);
    const std::string date = Text(date_edit_);
    // An empty date leaves as_of unset.
    if (!date.empty()) {
      request.as_of = ParseAsOf(date);
      if (!request.as_of) {
        Append("日期[" + date + "]应写成年-月-日,如2024-03-05,或2024-03-05 14:30");
        return;
      }
    }
    if (request.path.empty()) {
      Append("请填写要恢复的文件或目录");
      return;
    }
  }
  // The previous worker has finished by now. It must be joined because assigning to a joinable
  // std::thread calls std::terminate.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    ended_ = false;
  }
  // The buttons stay disabled until Poll sees ended_.
  restore_.SetEnabled(false);
  verify_.SetEnabled(false);
  // The pairs and the log date are read here, on the window's thread.
  std::vector<BackupPair> pairs = PrepareRecovery();
  // request and pairs are copied into the worker, so the form can change while the run goes on.
  worker_ = std::thread([this, verify, request, pairs = std::move(pairs)] {
    const auto line = [this](const std::string& text) {
      WriteLog(text);
      std::lock_guard<std::mutex> lock(mutex_);
      lines_ += text + "\r\n";
    };
    if (verify) {
      VerifyRequest check;
      check.progress_path = VerifyProgressPath();
      check.stop = &stop_;
      Verify(pairs, check, line);
    } else {
      Restore(pairs, request, line);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ended_ = true;
  });
}

void RestorePage::Append(const std::string& line) {
  const std::wstring text = Utf16(line + "\r\n");
  const int end = GetWindowTextLengthW(output_);
  // Putting an empty selection at the end and replacing it appends the text without rewriting the
  // box's contents.
  SendMessageW(output_, EM_SETSEL, end, end);
  SendMessageW(output_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void RestorePage::Poll() {
  std::string lines;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(lines_);
    // ended_ is reset as it is read, so the buttons are re-enabled once per run.
    std::swap(ended, ended_);
  }
  if (!lines.empty()) {
    // Drops the final "\r\n", since Append adds one.
    lines.resize(lines.size() - 2);
    Append(lines);
  }
  if (ended) {
    restore_.SetEnabled(true);
    verify_.SetEnabled(true);
  }
}

LRESULT RestorePage::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      // Kept for the next time; a run goes on meanwhile.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_TIMER:
      if (w == kPollTimer) Poll();
      return 0;
  }
  return DefWindowProcW(hwnd_, message, w, l);
}

}  // namespace bv::settings
