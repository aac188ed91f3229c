#include <windows.h>

#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"

namespace bv {
namespace {

std::string LocaleText(LCTYPE type, const char* fallback) {
  wchar_t buffer[128];
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
  return n > 1 ? Utf8(std::wstring_view(buffer, static_cast<size_t>(n - 1))) : fallback;
}

class Win32Env final : public Env {
 public:
  std::string ProgramPath() override {
    // A program may lie below a path of any length; the buffer grows until
    // the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n < buffer.size()) return Utf8(std::wstring_view(buffer.data(), n));
      buffer.resize(buffer.size() * 2);
    }
  }

  DateTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return DateTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                    st.wMinute, st.wSecond, st.wMilliseconds};
  }

  LocaleFormats Formats() override {
    LocaleFormats formats{LocaleText(LOCALE_SSHORTDATE, "M/d/yyyy"),
                          LocaleText(LOCALE_STIMEFORMAT, "h:mm:ss tt"),
                          LocaleText(LOCALE_STIME, ":")};
    // Each list of names has consecutive numbers; the days' start with Monday.
    LocaleNames& names = formats.names;
    for (int i = 0; i < 12; ++i) {
      names.months[i] = LocaleText(LOCALE_SMONTHNAME1 + i, names.months[i].c_str());
      names.abbreviated_months[i] =
          LocaleText(LOCALE_SABBREVMONTHNAME1 + i, names.abbreviated_months[i].c_str());
    }
    for (int i = 0; i < 7; ++i) {
      const int day = (i + 1) % 7;
      names.days[day] = LocaleText(LOCALE_SDAYNAME1 + i, names.days[day].c_str());
      names.abbreviated_days[day] =
          LocaleText(LOCALE_SABBREVDAYNAME1 + i, names.abbreviated_days[day].c_str());
    }
    return formats;
  }

  void Beep(unsigned hz, unsigned ms) override { ::Beep(hz, ms); }

  void StartThread(std::function<void()> body) override {
    auto* task = new std::function<void()>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          std::unique_ptr<std::function<void()>> owned(
              static_cast<std::function<void()>*>(p));
          (*owned)();
          return 0;
        },
        task, 0, nullptr);
    if (thread == nullptr) {
      const DWORD code = GetLastError();
      delete task;
      throw std::runtime_error(SystemErrorText(code));
    }
    CloseHandle(thread);
  }

  // The entry's text is its one insertion string; the message table of the
  // program, registered for the source, gives each event ID its wording.
  // Event viewers read an ANSI entry in the system's code page.
  void Notify(Notice notice, const std::string& text) override {
    RememberNotified(text);
    HANDLE log = RegisterEventSourceA(nullptr, kEventSource);
    if (log == nullptr) return;
    const std::string ansi = ToAnsi(text);
    const char* strings[] = {ansi.c_str()};
    const auto id = static_cast<DWORD>(notice);
    ReportEventA(log, EventType(notice), static_cast<WORD>(id / 1000), id, nullptr, 1, 0,
                 strings, nullptr);
    DeregisterEventSource(log);
  }

  void Warn(const std::string& text) override {
    if (!RepeatsLastNotified(text)) Notify(Notice::kFinding, text);
  }

 private:
  static WORD EventType(Notice notice) {
    switch (notice) {
      case Notice::kServiceError:
      case Notice::kRefused:
        return EVENTLOG_ERROR_TYPE;
      case Notice::kBackupFailures:
      case Notice::kFailure:
      case Notice::kPairNotRun:
      case Notice::kMissedBackup:
      case Notice::kFinding:
        return EVENTLOG_WARNING_TYPE;
      case Notice::kServiceStarted:
      case Notice::kServiceStopped:
      case Notice::kBackupStarted:
      case Notice::kBackupClean:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
  }

  // The service's name, under which its other entries are reported too.
  static constexpr char kEventSource[] = "ZelmDataBackup";
};

}  // namespace

Env& DefaultEnv() {
  static Win32Env env;
  return env;
}

}  // namespace bv
