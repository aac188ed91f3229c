// Appending one line to a log file that writers on other threads and in other
// processes may reach at the same moment.
#pragma once

#include <string>
#include <string_view>

namespace bv {

enum class AppendResult {
  kWritten,  // every byte is in the file
  kBusy,     // another writer has the file open right now; trying later may work
  kFailed,   // anything else: no rights, no such folder, disk full
};

// Opens path, creating it when missing, in one step that never empties an
// existing file; appends text at its end, flushes and closes. text is UTF-8
// and is stored in the system's 8-bit code page: the ANSI code page on Windows,
// where a character it lacks becomes '?', and UTF-8 unchanged on Linux. While
// the file is open here, every other AppendToFile on it, in this process or
// another, gets kBusy, so lines never interleave; readers may still read it.
// After kFailed the file may hold some or all of the text. Never throws.
// On Linux the file is made readable and writable by its owner alone, and a
// file older versions made readable by others is made so at the next line.
AppendResult AppendToFile(const std::string& path, std::string_view text);

// Creates the log folder (its parent exists): on Linux open to its owner
// alone (0700), on Windows with the rights it inherits. False when it could
// not be made.
bool CreateLogFolder(const std::string& path);

}  // namespace bv
