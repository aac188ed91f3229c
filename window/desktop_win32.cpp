#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include "platform/env.h"
#include "platform/win32_text.h"
#include "window/desktop.h"

namespace bv::window {
namespace {

class Win32Desktop final : public Desktop {
 public:
  int MessageBoxA(void* owner, const std::string& text, const std::string& caption,
                  unsigned style) override {
    return ::MessageBoxW(static_cast<HWND>(owner), Utf16(text).c_str(),
                         Utf16(caption).c_str(), style);
  }

  // What WinExec does, through the Unicode call, so a program below any
  // folder name starts: the window shown as asked, nothing waited for.
  void WinExec(const std::string& command_line, int show) override {
    std::wstring line = Utf16(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
      return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  void ShellExecuteA(void* owner, const std::string& item, int show) override {
    ::ShellExecuteW(static_cast<HWND>(owner), nullptr, Utf16(item).c_str(), nullptr,
                    nullptr, show);
  }

  std::string ProgramPath() override { return DefaultEnv().ProgramPath(); }
};

}  // namespace

Desktop& SystemDesktop() {
  static Win32Desktop desktop;
  return desktop;
}

}  // namespace bv::window
