/*
 * Implements the update program's Desktop with the matching Win32 calls. SystemDesktop hands out
 * one shared instance.
 */
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include "platform/env.h"
#include "update/desktop.h"

namespace bv::update {
namespace {

class Win32Desktop final : public Desktop {
 public:
  int MessageBoxA(const std::string& text, const std::string& caption,
                  unsigned style) override {
    // The box is given no owner window.
    return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
  }

  void WinExec(const std::string& command_line, int show) override {
    ::WinExec(command_line.c_str(), static_cast<UINT>(show));
  }

  void ShellExecuteA(void* owner, const std::string& item, int show) override {
    ::ShellExecuteA(static_cast<HWND>(owner), nullptr, item.c_str(), nullptr, nullptr,
                    show);
  }

  // Asks DefaultEnv for the program's path.
  std::string ProgramPath() override { return DefaultEnv().ProgramPath(); }
};

}  // namespace

Desktop& SystemDesktop() {
  // Created on the first call and shared by every later caller.
  static Win32Desktop desktop;
  return desktop;
}

}  // namespace bv::update
