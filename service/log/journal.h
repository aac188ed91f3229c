// The administrator's channel beside the activity log: the journal on Linux,
// the event log on Windows (Env::Notify). It is fed from the log's own lines,
// so that it says what the log says, in the same words.
#pragma once

#include <cstddef>
#include <string_view>

namespace bv {

// How many failure lines of one pair reach the journal; the rest are
// counted in one line before the pair's summary, so that a backup with
// thousands of failures never floods it.
inline constexpr std::size_t kJournalFailuresPerPair = 5;

// Called by WriteLog with each message it writes, on the writer's thread.
// Sends what administrators watch for: a pair's start (info), its summary
// (info when clean, a warning with failures), its first failure lines
// (warnings), a pair that could not run, a refused jdbak.ini (error), a
// finding and a missed backup (warnings). Other messages, the start line of
// every run of the program among them, stay in the log; the host reports the
// service's start and stop itself. A job writes its
// failure lines and its summary on its own thread, which is how they are
// counted per pair. Never throws.
void JournalLogMessage(std::string_view message);

}  // namespace bv
