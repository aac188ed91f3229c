/*
 * Windows side of ReadStream and of the local-time conversions. FileTime values (seconds and
 * nanoseconds since 1970) move to and from FILETIME ticks through FromTicks and ToFiletime. Open
 * keeps the handle in a Handle until every check has passed, then stores it in handle_, where -1
 * means nothing is open. Read and SetWritten use handle_ as Open left it, and every failure leaves
 * the system's text in error_.
 */
#include <windows.h>

#include "platform/read_stream.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "platform/win32_text.h"

namespace bv {
namespace {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// Rounds toward minus infinity rather than toward zero: FloorDiv(-5, 10000000) gives 0 - 1 = -1,
// because the remainder is nonzero and the signs differ.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Times before 1970 still get nanoseconds in 0..999999900: ticks five below the epoch give
// since_1970 = -5, seconds = -1 and nanoseconds = (-5 + 10000000) * 100 = 999999500.
FileTime FromTicks(std::int64_t ticks) {
  const std::int64_t since_1970 = ticks - kUnixEpochTicks;
  const std::int64_t seconds = FloorDiv(since_1970, 10000000);
  return FileTime{seconds,
                  static_cast<std::int32_t>((since_1970 - seconds * 10000000) * 100)};
}

// Nanoseconds below 100 are dropped, and the 64-bit tick count is split into the low and high
// DWORD halves.
FILETIME ToFiletime(const FileTime& time) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(
      time.seconds * 10000000 + time.nanoseconds / 100 + kUnixEpochTicks);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

std::optional<FileTime> LocalToFileTime(const DateTime& local) {
  // The third field, the day of the week, is left 0; milliseconds are carried through into the
  // nanoseconds.
  const SYSTEMTIME wall{static_cast<WORD>(local.year),
                        static_cast<WORD>(local.month),
                        0,
                        static_cast<WORD>(local.day),
                        static_cast<WORD>(local.hour),
                        static_cast<WORD>(local.minute),
                        static_cast<WORD>(local.second),
                        static_cast<WORD>(local.millisecond)};
  SYSTEMTIME utc;
  FILETIME file_time;
  // The time zone's rule for that day decides whether summer time applies.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &wall, &utc) ||
      !SystemTimeToFileTime(&utc, &file_time)) {
    return std::nullopt;
  }
  return FromTicks(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) |
      file_time.dwLowDateTime));
}

std::optional<DateTime> FileTimeToLocal(const FileTime& time) {
  const FILETIME file_time = ToFiletime(time);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&file_time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return std::nullopt;
  }
  // The millisecond is always 0 here, as on Linux.
  return DateTime{local.wYear,   local.wMonth,  local.wDay, local.wHour,
                  local.wMinute, local.wSecond, 0};
}

// Only the calling thread enters background mode; a nonzero result means success.
bool UseIdleIoPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

ReadStream::~ReadStream() { Close(); }

// Calling it again, or on a stream never opened, does nothing more.
void ReadStream::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// FILE_WRITE_ATTRIBUTES is asked for only when for_marking is set, and SetWritten needs it. The
// share flags let other processes write, rename or delete the file while it is read.
bool ReadStream::Open(const std::string& path, bool for_marking) {
  Close();
  // The entry itself is opened, never what a link there leads to.
  Handle file(CreateFileW(
      Win32Path(path).c_str(), GENERIC_READ | (for_marking ? FILE_WRITE_ATTRIBUTES : 0),
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN |
          FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  if (!file.valid()) {
    error_ = SystemErrorText(GetLastError());
    return false;
  }
  // Until release, file closes the handle on each early return.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    error_ = SystemErrorText(GetLastError());
    return false;
  }
  // Folders, reparse points and devices are refused, so only plain file content is ever read.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE)) != 0) {
    error_ = "not a regular file";
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
  return true;
}

std::optional<std::size_t> ReadStream::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  // A request above 1 << 30 bytes is cut to fit a DWORD; the caller gets fewer bytes and reads
  // again, with 0 meaning end of file.
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
    error_ = SystemErrorText(GetLastError());
    return std::nullopt;
  }
  return got;
}

bool ReadStream::SetWritten(const FileTime& time) {
  const FILETIME written = ToFiletime(time);
  // The null creation and access times stay unchanged, so only the last-write time is set.
  if (SetFileTime(reinterpret_cast<HANDLE>(handle_), nullptr, nullptr, &written))
    return true;
  error_ = SystemErrorText(GetLastError());
  return false;
}

}  // namespace bv
