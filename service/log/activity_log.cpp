#include "service/log/activity_log.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log_file.h"
#include "platform/text.h"
#include "service/log/journal.h"

namespace bv {

namespace {

// Set by the scheduler's thread while jobs read it; each reader takes a copy
// under the mutex. (The atomic shared_ptr of libstdc++ 12 lets go of its lock
// in load() without release order, which is a data race.)
std::mutex g_log_date_mutex;
std::string g_log_date;

// Writers of this process take turns, so none of them finds the file held by
// another and loses its line.
std::mutex g_write_mutex;

// How long a line waits for a writer in another process to let the file go,
// and the pause between tries.
constexpr auto kBusyPatience = std::chrono::milliseconds(1000);
constexpr auto kBusyPause = std::chrono::milliseconds(10);

// The date stays as the user's format writes it inside each line; only the
// file name has to do without the characters no file name may hold.
std::string LogFileName(std::string_view date) {
  std::string name(date);
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsLeadByte(static_cast<unsigned char>(name[i]))) {
      ++i;  // a trail byte may look like a backslash and is part of a character
    } else if (std::string_view("/\\:*?\"<>|").find(name[i]) != std::string_view::npos) {
      name[i] = '-';
    }
  }
  return name + ".log";
}

std::string FormatLine(std::string_view message) {
  Env& env = CurrentEnv();
  const LocaleFormats formats = env.Formats();
  // One reading for both halves: two would stamp a line written as midnight
  // passes with the old day and the new day's time.
  const DateTime now = env.Now();
  std::string line = "[";
  line += FormatShortDate(now, formats);
  line += ' ';
  line += FormatLongTime(now, formats);
  line += "] ";
  AppendVisibly(line, message);
  line += "\r\n";
  return line;
}

void AppendLine(const std::string& path, const std::string& line) {
  const auto give_up = std::chrono::steady_clock::now() + kBusyPatience;
  for (;;) {
    AppendResult result;
    {
      std::lock_guard lock(g_write_mutex);
      result = AppendToFile(path, line);
    }
    // The lock is not held while pausing, so the other writers of this process
    // keep their own time limit instead of queueing behind this one.
    if (result != AppendResult::kBusy || std::chrono::steady_clock::now() >= give_up) {
      return;
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

}  // namespace

std::string LogDate() {
  std::lock_guard lock(g_log_date_mutex);
  return g_log_date;
}

void SetLogDate(std::string date) {
  std::lock_guard lock(g_log_date_mutex);
  g_log_date = std::move(date);
}

std::string LogFolder() { return ProgramFolder() + "Log"; }

void WriteLog(std::string_view message) {
  try {
    const std::string folder = LogFolder();
    if (!DirectoryExists(folder)) CreateLogFolder(folder);
    AppendLine(folder + kPathSeparator + LogFileName(LogDate()), FormatLine(message));
  } catch (...) {
    // The log is the program's own record; a line that cannot be written is
    // lost and its caller goes on.
  }
  // Administrators hear of it even when the log file cannot be written.
  JournalLogMessage(message);
}

}  // namespace bv
