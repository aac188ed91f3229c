// How the service answers the manager: the status it reports and what each
// control request does, apart from the calls that carry them. The Windows
// host's control thread follows these rules; the values are Windows' own.
#pragma once

#include <cstdint>
#include <vector>

namespace bv {

enum ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

enum ControlCode : std::uint32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
  kControlShutdown = 5,
};

inline constexpr std::uint32_t kOwnProcess = 0x10;
inline constexpr std::uint32_t kWaitHintMs = 5000;

struct StatusReport {
  std::uint32_t service_type = kOwnProcess;
  std::uint32_t state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = kWaitHintMs;
};

// The reports of one service run, in order. Not thread-safe: the service-main
// thread and the control thread use it one after the other, never together.
class StatusSequence {
 public:
  // The report for state: no controls accepted while the start is pending,
  // stop, pause-continue and shutdown (7) otherwise; check point 0 when the
  // state changes, one more than before when a pending state is repeated.
  StatusReport Next(std::uint32_t state);
  std::uint32_t current_state() const { return last_.state; }

 private:
  StatusReport last_;
};

// What the control thread does for one control code: the states it reports,
// in order, and whether it then ends (service main reports stopped after it).
struct ControlPlan {
  std::vector<std::uint32_t> states;
  bool ends = false;
};
ControlPlan PlanControl(std::uint32_t code, std::uint32_t current_state);

// The word that names a control code in the event log ("stop", "pause",
// "continue", "interrogate", "shutdown"), or "execute" for any other code.
const char* ControlWord(std::uint32_t code);

}  // namespace bv
