// The activity log: one plain-text file per log date in the Log folder beside
// the program. Writing a line never throws and never waits for long.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// The date text that names the current log file. Any thread may read it while
// the main thread replaces it; a reader gets the whole old or the whole new text.
std::string LogDate();
void SetLogDate(std::string date);

// The folder of the log files: the program's folder followed by "Log".
std::string LogFolder();

// Appends "[<short date> <long time>] <message>" and CR LF to the file of the
// current LogDate. A control character in message (bytes 0x00-0x1F and 0x7F)
// is written as "\r", "\n", "\t" or "\xHH", so that every message stays one
// line; every other byte, the backslash too, is written as it is. A line that
// cannot be written is lost. The message then goes to JournalLogMessage.
void WriteLog(std::string_view message);

}  // namespace bv
