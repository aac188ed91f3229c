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
// existing file; appends bytes at its end, flushes and closes. While the file
// is open here, every other AppendToFile on it, in this process or another,
// gets kBusy, so lines never interleave; readers may still read it. After
// kFailed the file may hold some or all of bytes. Never throws.
AppendResult AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace bv
