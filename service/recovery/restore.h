// Getting files back from a pair's backup as they were at a given time: for
// each file, the newest content kept (the mirror's copy or a version) whose
// last-write time is at or before that time, written the careful way
// (temporary name, flush, rename) with its copy's time and rights. Nothing
// in the backup is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "platform/file_ops.h"
#include "service/recovery/backup_places.h"

namespace bv {

// A time given as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" in local time,
// whatever the user's date picture. A date alone stands for the end of that
// day.
struct AsOf {
  DateTime local;
  bool date_only = false;
};
// nullopt for any other text, or a day or time that does not exist.
std::optional<AsOf> ParseAsOf(std::string_view text);
// The last file time that counts as at or before as_of: its last second
// whole. nullopt when the system cannot convert it.
std::optional<FileTime> AsOfLimit(const AsOf& as_of);
// "yyyy-mm-dd hh:mm:ss" of as_of, the end of the day for a date alone.
std::string AsOfText(const AsOf& as_of);

struct RestoreRequest {
  // A source file or folder, or a path inside a mirror or a version folder.
  std::string path;
  std::optional<AsOf> as_of;
  // The folder that receives path's last name, as cp -a does; empty: a new
  // folder beside the source.
  std::string to;
  // Whether a file that exists where a restored one goes is replaced;
  // otherwise it is left as it is and counts as not restored.
  bool overwrite = false;
  // Says what would be done and writes nothing.
  bool dry_run = false;
};

struct RestoreCounts {
  std::uint64_t restored = 0;
  std::uint64_t bytes = 0;
  // Files whose every kept content is newer than the date.
  std::uint64_t newer = 0;
  // Restored files that the source no longer holds: deleted or renamed since.
  std::uint64_t not_in_source = 0;
  // Files that could not be restored, existing ones that were not replaced
  // included.
  std::uint64_t failed = 0;
};

// The restore's outcome: 0 when everything that was to be restored was, 1
// when something could not be, 2 when the restore could not start (the path
// lies in no pair, nothing is kept of it, the place to restore to is
// missing or taken). Every line (what was restored and from which backup,
// what was left out and why, the summary) goes to line. destination, when
// given, receives where the restore went.
int Restore(const std::vector<BackupPair>& pairs, const RestoreRequest& request,
            const std::function<void(const std::string&)>& line,
            RestoreCounts* counts = nullptr, std::string* destination = nullptr);

// One kept content of a file, for the "previous versions" view.
struct KeptContent {
  // The version folder's name, empty for the mirror's copy.
  std::string version;
  std::string path;
  FileState state;
};
// Every kept content of the file at path, the mirror's copy first, then the
// versions newest backup first. Empty when nothing is kept of it; false when
// path lies in no pair.
bool ListKept(const std::vector<BackupPair>& pairs, const std::string& path,
              std::vector<KeptContent>& kept);

}  // namespace bv
