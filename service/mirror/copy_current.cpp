/*
 * Decides whether a copy still matches its source by size and last-write time, allowing for the
 * coarser time grain of the target's file system. TimeGrainOf infers that grain from a folder's
 * own time, IsCopyCurrent compares two looked-up states with it, and SameFileStamp looks both
 * paths up.
 */
#include "service/mirror/copy_current.h"

#include <stdexcept>

#include "platform/fs.h"
#include "platform/text.h"

namespace bv {

std::int64_t TimeGrainOf(const std::optional<FileState>& folder) {
  constexpr std::int64_t kTwoSeconds = 2'000'000'000;
  if (!folder) return kTwoSeconds;
  const std::int32_t ns = folder->written.nanoseconds;
  if (ns == 0) return kTwoSeconds;
  std::int64_t grain = 1;
  // Each grain divides the next, so the last one that divides ns wins: 120,000,000 gives
  // 10,000,000, while 123,456,700 gives 100.
  for (const std::int64_t g : {100, 1'000, 1'000'000, 10'000'000}) {
    if (ns % g == 0) grain = g;
  }
  return grain;
}

bool IsCopyCurrent(const FileState& source, const FileState& copy, std::int64_t grain) {
  if (source.kind != FileState::Kind::kFile || copy.kind != FileState::Kind::kFile ||
      !source.readable || !copy.readable || source.size != copy.size) {
    return false;
  }
  if (source.written == copy.written) return true;
  // Seconds first, so that times centuries apart never overflow.
  const std::int64_t seconds = copy.written.seconds - source.written.seconds;
  // No grain tried exceeds 2 s, so any larger gap can never match.
  if (seconds < -2 || seconds > 2) return false;
  const std::int64_t apart =
      seconds * 1'000'000'000 + (copy.written.nanoseconds - source.written.nanoseconds);
  const std::int64_t distance = apart < 0 ? -apart : apart;
  for (const std::int64_t g :
       {100LL, 1'000LL, 1'000'000LL, 10'000'000LL, 1'000'000'000LL, 2'000'000'000LL}) {
    // Grains coarser than the target keeps are never tried. With grain 2 s, a source at 10.7 s and
    // a copy at 10.0 s are 700 ms apart. The copy's time is a multiple of 1 s and nearer than
    // that, so it is current.
    if (g > grain) break;
    const bool multiple = g <= 1'000'000'000 ? copy.written.nanoseconds % g == 0
                                             : copy.written.nanoseconds == 0 &&
                                                   copy.written.seconds % 2 == 0;
    if (multiple && distance < g) return true;
  }
  return false;
}

namespace {

// The state of the file at path, with its folder held as a root.
std::optional<FileState> StateOfPath(const std::string& path, std::int64_t* grain) {
  const std::string folder = ExtractFolder(path);
  // A bare name has no folder part, so it is opened in the current folder.
  const OpenFolder open(folder.empty() ? std::string(".") + kPathSeparator : folder);
  if (grain != nullptr) *grain = TimeGrainOf(open.State("."));
  return open.State(path.substr(folder.size()).c_str());
}

}  // namespace

DateTime GetFileDateTime(const std::string& path) {
  const auto stamp = ReadFileStamp(path);
  if (!stamp) throw std::runtime_error("Cannot read the last-write time of " + path);
  return *stamp;
}

bool SameFileStamp(const std::string& source, const std::string& copy) {
  const auto source_state = StateOfPath(source, nullptr);
  if (!source_state) return false;
  std::int64_t grain = 0;
  const auto copy_state = StateOfPath(copy, &grain);
  return copy_state && IsCopyCurrent(*source_state, *copy_state, grain);
}

}  // namespace bv
