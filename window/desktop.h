// The rest of what the windows ask of the system besides the service manager:
// message boxes, starting programs, opening an address or a folder, and where
// the program lives itself. Tests replace it to see texts and command lines.
#pragma once

#include <string>

namespace bv::window {

inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A system message box owned by the given window, which takes no input
  // while the box is open. Returns the button pressed once the user has
  // dismissed it, or 0 when the box could not be shown or was taken down
  // with its owner.
  virtual int MessageBoxA(void* owner, const std::string& text,
                          const std::string& caption, unsigned style) = 0;
  // Starts command_line and returns without waiting for it; the outcome is
  // of no interest to any caller.
  virtual void WinExec(const std::string& command_line, int show) = 0;
  // Opens item with the system's default action, owned by the given window.
  virtual void ShellExecuteA(void* owner, const std::string& item, int show) = 0;
  // Full path of the running program file.
  virtual std::string ProgramPath() = 0;
};

// The real one; Windows only.
Desktop& SystemDesktop();

}  // namespace bv::window
