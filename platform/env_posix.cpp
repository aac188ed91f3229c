#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/read_stream.h"
#include "platform/text.h"

namespace bv {
namespace {

class PosixEnv final : public Env {
 public:
  std::string ProgramPath() override {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  DateTime Now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    DateTime now = FileTimeToLocal({tv.tv_sec, 0}).value_or(DateTime{});
    now.millisecond = static_cast<int>(tv.tv_usec / 1000);
    return now;
  }

  LocaleFormats Formats() override { return {"yyyy-M-d", "H:mm:ss", ":"}; }

  // A daemon has no speaker to play on; the tone keeps its length so a job
  // takes as long as it does on Windows.
  void Beep(unsigned, unsigned duration_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
  }

  void StartThread(std::function<void()> body) override {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      throw std::runtime_error(e.code().message());
    }
  }

  // One fprintf, so that the lines of jobs ending together do not
  // interleave. journald takes the prefix as the line's priority; the
  // program's name is the unit's own, so the line carries the text alone,
  // kept on one line as the log keeps it.
  void Notify(Notice notice, const std::string& text) override {
    std::string line = PriorityPrefix(notice);
    AppendVisibly(line, text);
    std::fprintf(stderr, "%s\n", line.c_str());
    RememberNotified(text);
  }

  void Warn(const std::string& text) override {
    if (!RepeatsLastNotified(text)) Notify(Notice::kFinding, text);
  }

 private:
  static const char* PriorityPrefix(Notice notice) {
    switch (notice) {
      case Notice::kServiceError:
      case Notice::kRefused:
        return "<3>";
      case Notice::kBackupFailures:
      case Notice::kFailure:
      case Notice::kPairNotRun:
      case Notice::kMissedBackup:
      case Notice::kFinding:
        return "<4>";
      case Notice::kServiceStarted:
      case Notice::kServiceStopped:
      case Notice::kBackupStarted:
      case Notice::kBackupClean:
        break;
    }
    return "<6>";
  }
};

}  // namespace

Env& DefaultEnv() {
  static PosixEnv env;
  return env;
}

}  // namespace bv
