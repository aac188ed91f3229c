/*
 * Turns service states and control codes into the reports and steps the header describes;
 * StatusSequence::Next keeps the last report so it can count check points.
 */
#include "service/host/service_control.h"

namespace bv {

StatusReport StatusSequence::Next(std::uint32_t state) {
  const bool pending = state == kStartPending || state == kStopPending ||
                       state == kContinuePending || state == kPausePending;
  StatusReport report;
  report.state = state;
  report.controls_accepted = state == kStartPending ? 0 : 7;
  // Example: kStopPending twice gives check points 0, then 1; a following kStopped gives 0, since
  // it is not pending.
  report.check_point = pending && state == last_.state ? last_.check_point + 1 : 0;
  last_ = report;
  return report;
}

ControlPlan PlanControl(std::uint32_t code, std::uint32_t current_state) {
  switch (code) {
    case kControlStop:
    case kControlShutdown:
      return {{kStopPending}, true};
    case kControlPause:
      return {{kPausePending, kPaused}, false};
    case kControlContinue:
      return {{kContinuePending, kRunning}, false};
    case kControlInterrogate:
      return {{current_state}, false};
    default:
      // An unknown code reports no state and does not end the service.
      return {};
  }
}

const char* ControlWord(std::uint32_t code) {
  switch (code) {
    case kControlStop:
      return "stop";
    case kControlPause:
      return "pause";
    case kControlContinue:
      return "continue";
    case kControlInterrogate:
      return "interrogate";
    case kControlShutdown:
      return "shutdown";
    default:
      return "execute";
  }
}

}  // namespace bv
