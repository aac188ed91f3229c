#include "update/Unit4.h"

#include "update/service_control.h"

namespace bv::update {

std::string UpdateFlag;

void TForm1::FlatButton2Click() { controls_.Close(); }

void TForm1::FormClose() {
  if (UpdateFlag == "no") RegisterAndStartService(manager_, desktop_);
}

void TForm1::FlatButton1Click() {
  if (desktop_.MessageBoxA("确定要更新吗？", "确定更新", kMbYesNo | kMbIconQuestion) ==
      kIdNo) {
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
  if (GetServiceDir(manager_, desktop_).empty()) return;
  StopService(manager_, "", kServiceName);
  const std::string folder = GetServiceDir(manager_, desktop_);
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
