// The Linux host: the service runs in the foreground, as a daemon runs under
// systemd. There is no service manager to register with; SIGTERM or SIGINT is
// the stop request.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/env.h"
#include "service/host/run_state.h"
#include "service/host/service_host.h"
#include "service/log/backup_status.h"
#include "service/product_version.h"

namespace bv {
namespace {

class PosixServiceHost final : public ServiceHost {
 public:
  // Main thread, before any other thread exists: every thread the process
  // starts later inherits the blocked stop signals, so only the main
  // thread's sigtimedwait takes them. A shell starts background jobs with
  // SIGINT ignored, which would discard it before it could be waited for.
  PosixServiceHost() : program_file_name_(ProgramFileName()) {
    sigemptyset(&stop_signals_);
    sigaddset(&stop_signals_, SIGTERM);
    sigaddset(&stop_signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals_, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    RaiseDescriptorLimit();
  }

  void ArmTimer(std::function<void()> tick) override { tick_ = std::move(tick); }

  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    return OpenLocalServiceManager();
  }

  void ShowDialog(DialogKind kind, const std::string& text) override {
    std::fprintf(stderr, "%s: %s: %s\n", program_file_name_.c_str(),
                 std::string(DialogTitle(kind)).c_str(), text.c_str());
  }

  // Ticks once a second until a stop signal arrives, then returns at once;
  // running mirroring jobs are not waited for. The journal hears of the
  // start and the stop.
  void RunService(TZelmDataBackup&) override {
    HoldRunLock();
    RecordServiceFormats(CurrentEnv().Formats());
    CurrentEnv().Notify(Notice::kServiceStarted, StartLineText());
    struct Stopped {
      ~Stopped() { CurrentEnv().Notify(Notice::kServiceStopped, StopLineText()); }
    } stopped;
    using Clock = std::chrono::steady_clock;
    auto next_tick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::max(next_tick - Clock::now(), Clock::duration::zero()));
      const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)};
      const int signal_number = sigtimedwait(&stop_signals_, nullptr, &timeout);
      if (signal_number == SIGTERM || signal_number == SIGINT) return;
      if (signal_number < 0 && errno == EAGAIN) {
        Tick();
        next_tick += std::chrono::seconds(1);
        // After a long tick, the next one comes a second later rather than
        // in a burst to catch up, as a timer's messages do not pile up.
        if (next_tick < Clock::now()) next_tick = Clock::now() + std::chrono::seconds(1);
      }
    }
  }

 private:
  // All mirroring jobs of the process share one limit of open files, and the
  // soft limit a service manager hands over (1,024 under systemd) is far
  // below the hard one it allows. The process uses no select(), which is what
  // keeps that soft limit low.
  static void RaiseDescriptorLimit() {
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }

  void Tick() {
    try {
      tick_();
    } catch (const std::exception& e) {
      CurrentEnv().Notify(Notice::kServiceError, e.what());
    } catch (...) {
      CurrentEnv().Notify(Notice::kServiceError, "Unknown error");
    }
  }

  std::string program_file_name_;
  sigset_t stop_signals_;
  std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenLocalServiceManager() {
  throw std::runtime_error(
      "Installing and uninstalling the service is not supported on Linux; run "
      "brisvane without a switch, for instance from a systemd unit");
}

void WriteServiceDescription(const std::string&, const std::string&) {}

std::unique_ptr<ServiceHost> CreatePlatformServiceHost() {
  return std::make_unique<PosixServiceHost>();
}

std::optional<int> RunPlatformOptions(const std::vector<std::string>& arguments) {
  const std::string name = ProgramFileName();
  const auto usage = [&name](std::FILE* to) {
    std::fprintf(
        to,
        "Usage: %s [--help | --version]\n"
        "Runs the Brisvane folder backup service in the foreground, as the unit\n"
        "brisvane.service does. It reads jdbak.ini beside the program once a\n"
        "second, writes its log into Log beside it, and ends on SIGTERM or SIGINT.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "  -V, --version  print the version and exit\n",
        name.c_str());
  };
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      usage(stdout);
      return 0;
    }
    if (argument == "--version" || argument == "-V") {
      std::printf("%s %s\n", name.c_str(), kProductVersionNumber);
      return 0;
    }
    // The Windows switches are refused later, by the run, with their reason.
    const Switches switches = ReadSwitches({argument});
    if (switches.install || switches.uninstall || switches.silent) continue;
    std::fprintf(stderr, "%s: unrecognized argument '%s'\n", name.c_str(),
                 argument.c_str());
    usage(stderr);
    return 2;
  }
  return std::nullopt;
}

}  // namespace bv
