#include "update/Unit4.h"

#include "update/service_control.h"

namespace bv::update {

std::string UpdateFlag;

void TForm1::FlatButton2Click() { controls_.Close(); }

void TForm1::FormClose() {
  if (UpdateFlag == "no") RegisterAndStartService(manager_, desktop_);
}

void TForm1::FlatButton1Click() {
  // Only a yes goes on. The box belongs to the window, so the window cannot
  // be closed under it; should the window go anyway, the box goes with it
  // and answers 0 (or IDOK from the quit message the window leaves), after
  // FormClose has already run without the flag.
  if (desktop_.MessageBoxA(controls_.Handle(), "确定要更新吗？", "确定更新",
                           kMbYesNo | kMbIconQuestion) != kIdYes) {
    return;
  }
  controls_.SetFlatButton2Caption(kFlatButton2DoneText);
  UpdateFlag = "no";
  controls_.DisableFlatButton1();
  StopService(manager_, "", kServiceName);
}

void TForm1::Label5Click() {
  desktop_.ShellExecuteA(controls_.Handle(), kMakerAddress, kSwShowNormal);
}

void TForm1::FlatButton3Click() {
  if (GetServiceDir(manager_, desktop_, controls_.Handle()).empty()) return;
  StopService(manager_, "", kServiceName);
  const std::string folder = GetServiceDir(manager_, desktop_, controls_.Handle());
  desktop_.WinExec(QuotedProgram(folder + kServiceProgram) + " /uninstall", kSwHide);
  controls_.Close();
}

void TForm1::DispatchEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const SilentAbort&) {
  }
}

}  // namespace bv::update
