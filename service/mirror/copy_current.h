// Deciding whether a file changed since it was copied. Pure comparisons of
// what the walk already looked up, and two path-based helpers for callers
// outside a walk. Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/date_time.h"
#include "platform/file_ops.h"

namespace bv {

// The file's stamp (see ReadFileStamp). Throws std::runtime_error when the
// file has none.
DateTime GetFileDateTime(const std::string& path);

// The coarsest grain, in nanoseconds, at which a target keeps last-write
// times, judged from the time its file system itself gave folder (a folder
// the service never sets a time on): a time with no digits below the second
// comes from a file system that keeps whole seconds (2 s are assumed, as FAT
// keeps), one that ends at 10 ms from exFAT, and so on; a folder that cannot
// be looked at gives 2 s, the coarsest.
std::int64_t TimeGrainOf(const std::optional<FileState>& folder);

// Whether copy is still the current copy of source: both are regular files,
// readable, of the same size, and the copy's last-write time is the
// source's, as a target whose grain is at most grain (see TimeGrainOf) stores
// it: exactly, or cut (or rounded) to a grain g <= grain that the copy's time
// is a multiple of, less than g away. Any time a file system holds compares
// (before 1970 and after 2107 too). Pure; never throws.
bool IsCopyCurrent(const FileState& source, const FileState& copy, std::int64_t grain);

// IsCopyCurrent of the files source and copy, with the grain of copy's
// folder. False when either cannot be looked at. Never throws.
bool SameFileStamp(const std::string& source, const std::string& copy);

}  // namespace bv
