// The upgrade window's behaviour: its texts, UpdateFlag and the event
// handlers of TForm1. The handlers act on the window only through
// FormControls, so they run without a real window in tests; the Win32 window
// (Unit4_win32.h) implements FormControls and calls the handlers
// through DispatchEvent.
#pragma once

#include <functional>
#include <string>

#include "window/desktop.h"
#include "window/service_manager.h"

namespace bv::update {

// The pieces shared with the settings window, by their plain names.
using namespace bv::window;

inline constexpr char kTitle[] = "Nobrel升级程序";
inline constexpr char kMakerAddress[] = "https://nobrel.example/";
inline constexpr char kLabel1Text[] = "1.点击我要更新。";
inline constexpr char kLabel2Text[] = "2.然后把新版文件覆盖掉旧文件。";
inline constexpr char kLabel3Text[] = "3.关闭本程序，即可。";
inline constexpr char kLabel4Text[] = "如有疑问请访问我的网站:";
inline constexpr char kFlatButton1Text[] = "我要更新";
inline constexpr char kFlatButton2Text[] = "放弃更新";
inline constexpr char kFlatButton2DoneText[] = "更新完毕";
inline constexpr char kFlatButton3Text[] = "卸载";

// "no" once the user has confirmed an update; empty before. Nothing clears
// it while the program runs. Used on the window's thread only.
extern std::string UpdateFlag;

// What the handlers change on the window.
class FormControls {
 public:
  virtual ~FormControls() = default;
  virtual void SetFlatButton2Caption(const std::string& caption) = 0;
  virtual void DisableFlatButton1() = 0;
  // Closes the window as its close box would; FormClose runs on the way.
  virtual void Close() = 0;
  // The window's own handle, as the owner of what it opens.
  virtual void* Handle() = 0;
};

class TForm1 {
 public:
  TForm1(FormControls& controls, ServiceManager& manager, Desktop& desktop)
      : controls_(controls), manager_(manager), desktop_(desktop) {}

  void FlatButton2Click();
  void FormClose();
  void FlatButton1Click();
  void Label5Click();
  void FlatButton3Click();

  // Runs an event handler the way the window's event dispatch does: a
  // SilentAbort ends the handler and goes no further.
  static void DispatchEvent(const std::function<void()>& handler);

 private:
  FormControls& controls_;
  ServiceManager& manager_;
  Desktop& desktop_;
};

}  // namespace bv::update
