/*
 * The settings window loads jdbak.ini into its controls and lets the user edit the folder pairs,
 * the schedule and the options. It saves only what differs from the values it loaded. shown_ holds
 * the settings as they were loaded, and pairs_ holds the list being edited. Every change typed
 * into the number and time fields is checked again, and the save button follows the result. Save
 * checks the pairs, offers to create any missing targets, writes through SaveSettings and loads
 * again. A one-second timer refreshes the service state, the progress of a requested backup and
 * the history panel. The restore page opens on the first pair's source.
 */
#include "settings/settings_window_win32.h"

#include <shlobj.h>

#include <stdexcept>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/log/backup_status.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"
#include "settings/controls_win32.h"
#include "settings/pair_check.h"
#include "settings/service_state.h"
#include "window/dpi_win32.h"

namespace bv::settings {
namespace {

using window::Scaled;

constexpr int kClientWidth = 660;
constexpr int kClientHeight = 480;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kIconId = 1;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;
// The number of days of recent backups that the history panel is asked for and shows.
constexpr int kHistoryDays = 30;
// Timer ticks after which the log is read again even when its listing looks
// the same.
constexpr int kHistoryRereadTicks = 5;

// Ids start at 200, above the 101 to 110 given to the flat buttons, so WM_COMMAND can tell them
// apart.
enum ControlId {
  kPairList = 200,
  kSourceEdit,
  kTargetEdit,
  kIntervalEdit,
  kTimeEdit,
  kKeepDaysEdit,
  kCatchUpBox,
  kSoundBox,
};

// The upper bounds that Edited passes to TypedNumber for the interval and keep-days fields.
constexpr int kLongestInterval = 3650;
constexpr int kLongestKeep = 36500;

std::string Number(std::int64_t value) { return std::to_string(value); }

// These are the checks the pair rules run against: whether a folder exists, and whether the ini
// file at file can store a text. file is captured by value.
PairCheckSystem RealSystem(const std::string& file) {
  return {[](const std::string& folder) { return DirectoryExists(folder); },
          [file](const std::string& text) { return ProfileCanStore(file, text); }};
}

}  // namespace

// file_ is jdbak.ini in the program's own folder.
SettingsWindow::SettingsWindow(window::ServiceManager& manager, window::Desktop& desktop)
    : manager_(manager), desktop_(desktop), file_(ProgramFolder() + "jdbak.ini") {}

SettingsWindow::~SettingsWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

// The controls must exist before Load fills them and before CheckTypedValues enables save_.
// Refresh then shows the state at once, instead of one timer tick later.
bool SettingsWindow::Create(int show) {
  font_ = window::CreateWindowFont();
  const RECT frame = window::CentredFrame(kClientWidth, kClientHeight, kStyle);

  WNDCLASSEXW settings{};
  settings.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  settings.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  settings.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
  if (!CreateWindowOf(L"TSettingsForm", settings, 0, kStyle, kTitle, frame.left,
                      frame.top, frame.right - frame.left, frame.bottom - frame.top,
                      nullptr, nullptr)) {
    return false;
  }

  // The folder pairs. At 144 dots per inch the whole window still fits a
  // screen of 1024 x 768.
  AddLabel("目录对(源目录 -> 目标目录):", 12, 8, 300);
  // LBS_NOTIFY sends LBN_SELCHANGE, which HandleMessage turns into SelectPair.
  // LBS_NOINTEGRALHEIGHT keeps the list at exactly the height given.
  pair_list_ =
      AddControl(L"LISTBOX", "",
                 WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                 kPairList, Scaled(12, 26, 636, 72));
  AddLabel("源目录:", 12, 106, 80);
  source_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                            kSourceEdit, Scaled(96, 104, 462, 22));
  browse_source_.Create(hwnd_, 101, Scaled(566, 104, 82, 22), "浏览...", font_,
                        [this] { Browse(source_edit_); });
  AddLabel("目标目录:", 12, 132, 80);
  target_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                            kTargetEdit, Scaled(96, 130, 462, 22));
  browse_target_.Create(hwnd_, 102, Scaled(566, 130, 82, 22), "浏览...", font_,
                        [this] { Browse(target_edit_); });
  add_.Create(hwnd_, 103, Scaled(96, 158, 82, 24), "添加", font_, [this] { AddPair(); });
  change_.Create(hwnd_, 104, Scaled(186, 158, 82, 24), "修改", font_,
                 [this] { ChangePair(); });
  remove_.Create(hwnd_, 105, Scaled(276, 158, 82, 24), "删除", font_,
                 [this] { RemovePair(); });

  // The schedule and options.
  AddLabel("每隔", 12, 192, 38);
  // ES_NUMBER limits typing to digits. Edited still checks the value against 1 to
  // kLongestInterval.
  interval_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER,
                              kIntervalEdit, Scaled(52, 190, 44, 22));
  AddLabel("天,在", 102, 192, 44);
  time_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP, kTimeEdit,
                          Scaled(150, 190, 56, 22));
  AddLabel("(时:分)备份", 212, 192, 110);
  catch_up_box_ =
      AddControl(L"BUTTON", "补做关机时错过的备份", WS_TABSTOP | BS_AUTOCHECKBOX,
                 kCatchUpBox, Scaled(340, 190, 308, 22));
  AddLabel("旧文件保留", 12, 218, 92);
  keep_days_edit_ = AddControl(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_NUMBER,
                               kKeepDaysEdit, Scaled(108, 216, 44, 22));
  AddLabel("天(0 = 不保留)", 158, 218, 160);
  sound_box_ =
      AddControl(L"BUTTON", "每个目录备份完成时响铃", WS_TABSTOP | BS_AUTOCHECKBOX,
                 kSoundBox, Scaled(340, 216, 308, 22));
  // The hint label stays empty until Edited finds a problem. WM_CTLCOLORSTATIC draws its text in
  // red.
  hint_label_ = AddLabel("", 12, 243, 636);

  save_.Create(hwnd_, 106, Scaled(12, 264, 96, 26), "保存设置", font_,
               [this] { Save(); });
  backup_now_.Create(hwnd_, 107, Scaled(116, 264, 96, 26), "立即备份", font_,
                     [this] { BackUpNow(); });
  backup_label_ = AddLabel("", 222, 268, 426);

  service_label_ = AddLabel("", 12, 300, 140);
  start_service_.Create(hwnd_, 108, Scaled(160, 296, 96, 26), "启动服务", font_,
                        [this] { StartService(); });
  open_log_.Create(hwnd_, 109, Scaled(264, 296, 110, 26), "打开日志目录", font_,
                   [this] { OpenLogFolder(); });
  open_restore_.Create(
      hwnd_, 110, Scaled(382, 296, 110, 26), "恢复/校验...", font_, [this] {
        // Show fills the path field only while it is empty. With no pairs it is given an empty
        // path.
        restore_page_.Show(hwnd_, font_, pairs_.empty() ? "" : pairs_.front().source);
      });

  history_.Create(hwnd_, Scaled(12, 330, 636, 142), font_);

  Load();
  Refresh();
  // From here on, Refresh runs once every kRefreshMs.
  SetTimer(hwnd_, kRefreshTimer, kRefreshMs, nullptr);
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

HWND SettingsWindow::AddControl(const wchar_t* kind, const char* text, DWORD style,
                                int id, const RECT& bounds) {
  return settings::AddChildControl(hwnd_, font_, kind, text, style, id, bounds);
}

HWND SettingsWindow::AddLabel(const char* text, int left, int top, int width) {
  return AddControl(L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0,
                    Scaled(left, top, width, 18));
}

std::string SettingsWindow::Text(HWND control) const {
  return settings::ControlText(control);
}

// Text that is already shown is not set again. This saves a redraw and avoids an EN_CHANGE that
// would run CheckTypedValues once more.
void SettingsWindow::SetText(HWND control, const std::string& text) {
  if (Text(control) != text) SetWindowTextW(control, Utf16(text).c_str());
}

int SettingsWindow::Box(const std::string& text, unsigned style) {
  return desktop_.MessageBoxA(hwnd_, text, kTitle, style);
}

void SettingsWindow::Load() {
  // shown_ is what SaveSettings compares the edits against, so it must be the file as it was
  // loaded.
  shown_ = LoadSettings(file_);
  pairs_ = shown_.pairs;
  FillPairList();
  // The service takes an interval below 1 as every day.
  SetText(interval_edit_, Number(std::max(shown_.interval, 1)));
  SetText(time_edit_, ShownTime(shown_.time, CurrentEnv().Formats()));
  // A negative keep_days shows as 0. Edited keeps the file's negative value while the user leaves
  // 0.
  SetText(keep_days_edit_, Number(std::max(shown_.keep_days, 0)));
  SendMessageW(catch_up_box_, BM_SETCHECK, shown_.catch_up ? BST_CHECKED : BST_UNCHECKED,
               0);
  SendMessageW(sound_box_, BM_SETCHECK, shown_.sound ? BST_CHECKED : BST_UNCHECKED, 0);
  // Loaded values are checked as typed ones are. A time in the file that StoredTime cannot read
  // shows as raw text and disables save_ until it is corrected.
  CheckTypedValues();
  if (shown_.pairs_need_renumbering) {
    SetText(backup_label_, "目录对编号有中断,保存后将连续编号");
  }
}

void SettingsWindow::FillPairList() {
  SendMessageW(pair_list_, LB_RESETCONTENT, 0, 0);
  for (const FolderPair& pair : pairs_) {
    const std::wstring line = Utf16(pair.source + "  ->  " + pair.target);
    SendMessageW(pair_list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

// edited starts as shown_ and takes pairs_ and the typed values. Only the first problem, checked
// in the order interval, time, keep days, goes to the hint label. A false result leaves edited
// only partly filled.
bool SettingsWindow::Edited(BackupSettings& edited) {
  edited = shown_;
  edited.pairs = pairs_;
  const auto interval = TypedNumber(Text(interval_edit_), 1, kLongestInterval);
  const auto time = StoredTime(Text(time_edit_), CurrentEnv().Formats());
  const auto keep_days = TypedNumber(Text(keep_days_edit_), 0, kLongestKeep);
  std::string problem;
  if (!interval) {
    problem = "间隔天数须为1到" + Number(kLongestInterval) + "的整数";
  } else if (!time) {
    problem = "时间须写成时:分,如02:30(0:00到23:59)";
  } else if (!keep_days) {
    problem = "保留天数须为0到" + Number(kLongestKeep) + "的整数";
  }
  SetText(hint_label_, problem);
  if (!problem.empty()) return false;
  // Values the service reads as what is shown stay as the file has them
  // until they are changed: an interval below 1, a negative keep_days.
  edited.interval = (*interval == 1 && shown_.interval < 1) ? shown_.interval : *interval;
  // An unchanged time is the file's text again, so it is not written; one the
  // service could not read is written in the form it reads.
  edited.time = *time;
  edited.keep_days =
      (*keep_days == 0 && shown_.keep_days < 0) ? shown_.keep_days : *keep_days;
  edited.catch_up = SendMessageW(catch_up_box_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  edited.sound = SendMessageW(sound_box_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  return true;
}

void SettingsWindow::CheckTypedValues() {
  BackupSettings edited;
  // save_ is enabled only while every typed value is valid.
  save_.SetEnabled(Edited(edited));
}

void SettingsWindow::SelectPair() {
  const LRESULT index = SendMessageW(pair_list_, LB_GETCURSEL, 0, 0);
  // LB_GETCURSEL gives -1 when nothing is selected. The size check also refuses an index past
  // pairs_.
  if (index < 0 || static_cast<std::size_t>(index) >= pairs_.size()) return;
  SetText(source_edit_, pairs_[index].source);
  SetText(target_edit_, pairs_[index].target);
}

void SettingsWindow::AddPair() {
  // AddPair checks only that both fields are filled. Folder checks wait for Save.
  const FolderPair pair{Text(source_edit_), Text(target_edit_)};
  if (pair.source.empty() || pair.target.empty()) {
    Box("请先填写源目录和目标目录", MB_OK | MB_ICONWARNING);
    return;
  }
  pairs_.push_back(pair);
  FillPairList();
  // The new pair is the last line of the list, so it is selected.
  SendMessageW(pair_list_, LB_SETCURSEL, pairs_.size() - 1, 0);
}

void SettingsWindow::ChangePair() {
  const LRESULT index = SendMessageW(pair_list_, LB_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<std::size_t>(index) >= pairs_.size()) {
    Box("请先在列表中选择要修改的目录对", MB_OK | MB_ICONWARNING);
    return;
  }
  pairs_[index] = {Text(source_edit_), Text(target_edit_)};
  FillPairList();
  SendMessageW(pair_list_, LB_SETCURSEL, index, 0);
}

void SettingsWindow::RemovePair() {
  const LRESULT index = SendMessageW(pair_list_, LB_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<std::size_t>(index) >= pairs_.size()) {
    Box("请先在列表中选择要删除的目录对", MB_OK | MB_ICONWARNING);
    return;
  }
  pairs_.erase(pairs_.begin() + index);
  // FillPairList clears the list, so after a removal nothing is selected.
  FillPairList();
}

void SettingsWindow::Browse(HWND edit) {
  const std::wstring title = Utf16("选择目录");
  BROWSEINFOW info{};
  info.hwndOwner = hwnd_;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
  // The folder dialog needs COM on this thread. S_FALSE, meaning COM was already initialised, also
  // counts as success, so every successful call is matched by CoUninitialize.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info)) {
    // The buffer holds 32768 wide characters so that long paths fit. It is then cut to the length
    // the call wrote.
    std::wstring path(32768, L'\0');
    if (SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), 0)) {
      path.resize(wcslen(path.c_str()));
      SetText(edit, Utf8(path));
    }
    CoTaskMemFree(chosen);
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

// A declined folder creation moves on to the next folder and still saves. A creation that fails
// stops the save before anything is written.
void SettingsWindow::Save() {
  BackupSettings edited;
  if (!Edited(edited)) {
    Box(Text(hint_label_), MB_OK | MB_ICONWARNING);
    return;
  }
  const PairCheckSystem system = RealSystem(file_.path());
  const std::string problem = FirstPairProblem(edited.pairs, system);
  if (!problem.empty()) {
    Box(problem + "\n\n设置未保存。", MB_OK | MB_ICONWARNING);
    return;
  }
  for (const std::string& folder : MissingTargets(edited.pairs, system)) {
    if (Box("目标目录[" + folder + "]不存在,现在创建吗?", MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
      continue;
    }
    // The folder is created at its resolved path, or as typed when it cannot be resolved.
    if (!MakeFolderChain(ResolveFolder(folder).value_or(folder))) {
      Box("无法创建目录[" + folder + "]:" + LastSystemErrorText() + "\n\n设置未保存。",
          MB_OK | MB_ICONWARNING);
      return;
    }
  }
  try {
    SaveSettings(file_, shown_, edited);
  } catch (const std::exception& e) {
    Box(std::string("保存失败:") + e.what(), MB_OK | MB_ICONERROR);
    return;
  }
  // Loading again makes shown_ the file as just saved, so the next save compares against it. It
  // also clears the renumbering notice.
  Load();
  SetText(backup_label_, "设置已保存");
  RefreshHistory();
}

void SettingsWindow::BackUpNow() {
  try {
    RequestBackupNow(file_);
  } catch (const std::exception& e) {
    Box(std::string("无法请求备份:") + e.what(), MB_OK | MB_ICONERROR);
    return;
  }
  // Refresh follows the request until the service takes it and now_bak is no longer 1.
  backup_requested_ = true;
  Refresh();
}

void SettingsWindow::StartService() {
  if (!StartBackupService(manager_)) Box("无法启动服务", MB_OK | MB_ICONWARNING);
  Refresh();
}

void SettingsWindow::OpenLogFolder() {
  const std::string folder = LogFolder();
  if (!DirectoryExists(folder)) {
    Box("日志目录[" + folder + "]还不存在:服务还没有写过日志",
        MB_OK | MB_ICONINFORMATION);
    return;
  }
  desktop_.ShellExecuteA(hwnd_, folder, SW_SHOWNORMAL);
}

void SettingsWindow::Refresh() {
  const BackupServiceState state = QueryBackupService(manager_);
  SetText(service_label_, StateText(state));
  const bool stopped = state == BackupServiceState::kStopped;
  // The button is touched only when its state must change, not on every tick.
  if ((IsWindowEnabled(start_service_.hwnd()) != 0) != stopped)
    start_service_.SetEnabled(stopped);
  if (backup_requested_) {
    // Once now_bak is no longer 1, the service has taken the request.
    if (!BackupRequestPending(file_)) {
      backup_requested_ = false;
      SetText(backup_label_,
              "服务已开始备份(" +
                  FormatLongTime(CurrentEnv().Now(), CurrentEnv().Formats()) + ")");
    } else if (state == BackupServiceState::kRunning) {
      SetText(backup_label_, "已请求立即备份,等待服务接收...");
    } else {
      SetText(backup_label_, std::string(StateText(state)) + ",服务运行后才会开始备份");
    }
  }
  RefreshHistory();
}

void SettingsWindow::RefreshHistory() {
  const std::string folder = LogFolder() + kPathSeparator;
  const DateTime now = CurrentEnv().Now();
  // Read again when a log file or the pairs changed, and every little while
  // in any case: a file's time has a grain of two seconds, so a line added
  // within the same two seconds leaves its listing as it was.
  std::string signature;
  // The listing gives each log file's name and stamp. The pair sources and today's date are added,
  // so that a pair edit or a new day also forces a reread.
  ListFolder(folder, [&](const FolderEntry& entry) {
    signature += entry.name;
    if (entry.stamp) signature += FormatStamp(*entry.stamp);
    signature += '|';
  });
  for (const FolderPair& pair : pairs_) signature += pair.source + '|';
  signature += FormatShortDate(now, CurrentEnv().Formats());
  // With an unchanged signature, the ticks that follow a reread raise history_age_ to 1, 2, 3 and
  // 4 and return early. The fifth tick reaches kHistoryRereadTicks and reads again, so the log is
  // reread about every five seconds.
  if (signature == history_signature_ && ++history_age_ < kHistoryRereadTicks) return;
  history_signature_ = signature;
  history_age_ = 0;

  // The same status as the status command gives, from the same code; the
  // service's state is the one this window shows above.
  BackupStatus status = ReadBackupStatus(now);
  // Clearing the service field keeps the service's state out of the status lines, since
  // service_label_ already shows it.
  status.service.clear();
  std::vector<PanelLine> lines;
  for (StatusLine& line : StatusLines(status, now))
    lines.push_back({std::move(line.text), line.failure});
  history_.Show(std::move(lines),
                RecentBackups(status.jobs, ServiceFormats(), now, kHistoryDays),
                kHistoryDays);
}

LRESULT SettingsWindow::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    // Destroying on close leads to WM_DESTROY, which stops the timer and ends the message loop in
    // WinMain.
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kRefreshTimer);
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      if (w == kRefreshTimer) Refresh();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case kPairList:
          if (HIWORD(w) == LBN_SELCHANGE) SelectPair();
          return 0;
        case kIntervalEdit:
        case kTimeEdit:
        case kKeepDaysEdit:
          // Each edit of the interval, time or keep-days field rechecks all three, so the hint and
          // save_ follow the typing.
          if (HIWORD(w) == EN_CHANGE) CheckTypedValues();
          return 0;
      }
      break;
    // Static controls get the button-face background, and only the hint label gets red text. The
    // brush that is returned paints behind them.
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(w);
      const bool hint = reinterpret_cast<HWND>(l) == hint_label_;
      SetTextColor(dc, hint ? RGB(204, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
  }
  return DefWindowProcW(hwnd_, message, w, l);
}

}  // namespace bv::settings
