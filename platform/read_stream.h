// What reading a backup back needs from the system beyond file_ops.h: local
// times as file times and back, a thread that reads at idle I/O priority, and
// a file read as one stream whose last-write time can be set through the same
// handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/date_time.h"
#include "platform/file_ops.h"

namespace bv {

// The file time of a local wall-clock reading (its millisecond too). nullopt
// when the system cannot convert it.
std::optional<FileTime> LocalToFileTime(const DateTime& local);

// The local wall-clock reading of a file time, to the second. nullopt when
// the system cannot convert it.
std::optional<DateTime> FileTimeToLocal(const FileTime& time);

// From now on the calling thread's reads and writes wait for every other
// disk user: the idle I/O class on Linux, background mode on Windows. False
// when the system refused (the thread then goes on at its normal priority).
bool UseIdleIoPriority();

// One regular file read from start to end. The last name of path is never
// followed: a link, a folder, a device or any other non-file there fails to
// open. The read hints the system that the file is read once, in order.
// Belongs to one thread.
class ReadStream {
 public:
  ReadStream() = default;
  ~ReadStream();
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  // Opens path for reading; with for_marking, also for setting its
  // last-write time. False, Error() saying why, when it cannot be opened.
  bool Open(const std::string& path, bool for_marking = false);
  // Reads up to size bytes, fewer when the system gives fewer; 0 at the end. nullopt,
  // Error() saying why, when the read fails.
  std::optional<std::size_t> Read(char* buffer, std::size_t size);
  // Sets the file's last-write time through the open handle, so it is the
  // very file that was read. False, Error() saying why, on failure.
  bool SetWritten(const FileTime& time);
  // The system's text for the last failure.
  const std::string& Error() const { return error_; }

 private:
  void Close();
  // A descriptor on POSIX, a handle on Windows; -1 / null when closed.
  std::intptr_t handle_ = -1;
  std::string error_;
};

}  // namespace bv
