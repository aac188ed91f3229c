/*
 * Turns the [bak_dir] entries of jdbak.ini into BackupPair records with resolved source and mirror
 * folders. It lists where a mirror's kept copies lie: the mirror itself, then its timestamp-named
 * version folders, newest first. It also maps a path a user gives back to its pair and a path
 * relative to it. Version folder names are checked by parsing and then rebuilding them, so
 * KeptOrigins and LocateKept accept only names that VersionFolderName would produce. It also holds
 * the damaged-copy time mark, plus the path, time-text and logging helpers the recovery commands
 * share.
 */
#include "service/recovery/backup_places.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log_file.h"
#include "platform/read_stream.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {
namespace {

// 2107-12-01 00:00:00 UTC: still within what FAT keeps, in every time zone.
constexpr std::int64_t kDamagedSeconds = 4352140800;
// 2107-01-01 00:00:00 UTC: anything later is taken for the mark, whatever
// grain the target cut it to.
constexpr std::int64_t kDamagedFrom = 4323283200;

}  // namespace

// Seconds sit eleven months past kDamagedFrom, so a target that shifts or coarsens the stored time
// still leaves it above the threshold that IsDamagedCopy checks.
const FileTime kDamagedCopyTime{kDamagedSeconds, 0};

bool IsDamagedCopy(const FileTime& written) { return written.seconds >= kDamagedFrom; }

std::vector<BackupPair> ReadBackupPairs(const IniFile& config) {
  std::vector<BackupPair> pairs;
  // n counts up from 1 with no upper bound. The first pair with either key missing or empty ends
  // the list, so a gap (dir3 absent while dir4 is set) hides every later pair. A pair whose
  // folders are relative is still kept, with source or mirror left empty, so each pair keeps its
  // configured number.
  for (int n = 1;; ++n) {
    BackupPair pair;
    pair.number = n;
    pair.source_text = config.ReadText("bak_dir", "dir" + std::to_string(n), "");
    pair.target_text = config.ReadText("bak_dir", "to_dir" + std::to_string(n), "");
    if (pair.source_text.empty() || pair.target_text.empty()) break;
    const auto source = ResolveFolder(pair.source_text);
    const auto target = ResolveFolder(pair.target_text);
    // source is filled whenever it resolves on its own. mirror needs both folders, and LocateKept
    // skips any pair whose mirror is empty.
    if (source) pair.source = *source;
    if (source && target) pair.mirror = MirrorFolder(*source, *target);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::vector<BackupPair> PrepareRecovery() {
  Env& env = CurrentEnv();
  // Today's short date, in the user's date format, names the log file that the recovery lines are
  // written to.
  SetLogDate(FormatShortDate(env.Now(), env.Formats()));
  if (!DirectoryExists(LogFolder())) CreateLogFolder(LogFolder());
  return ReadBackupPairs(IniFile(ProgramFolder() + "jdbak.ini"));
}

std::optional<DateTime> VersionFolderStart(const std::string& name) {
  DateTime t;
  char end = 0;
  // Three checks. First, exactly 19 characters. Second, sscanf must return 6: the trailing %c
  // makes it return 7 when any character follows, so "2026-3-3 12-00-00xx" (also 19 long) fails
  // here. Third, VersionFolderName must rebuild the same text, which rejects forms sscanf accepts,
  // such as a space-padded field. Finally IsValidDate rejects days like "2026-02-30 12-00-00".
  if (name.size() != 19 ||
      std::sscanf(name.c_str(), "%4d-%2d-%2d %2d-%2d-%2d%c", &t.year, &t.month, &t.day,
                  &t.hour, &t.minute, &t.second, &end) != 6 ||
      VersionFolderName(t) != name || !IsValidDate(t.year, t.month, t.day)) {
    return std::nullopt;
  }
  return t;
}

std::vector<KeptOrigin> KeptOrigins(const std::string& mirror) {
  // The mirror comes first, with an empty version. Restore's Choose treats this origin 0 as the
  // current copy.
  std::vector<KeptOrigin> origins{{"", mirror + kPathSeparator}};
  const std::string versions = mirror + std::string(kVersionsSuffix) + kPathSeparator;
  std::vector<std::string> names;
  OpenFolder folder(versions);
  // Links to folders are skipped, as are names not of the version form.
  folder.List([&](const FolderEntry& entry) {
    if (entry.is_folder && !entry.is_folder_link && VersionFolderStart(entry.name))
      names.emplace_back(entry.name);
  });
  // The names sort as the times they stand for.
  std::sort(names.rbegin(), names.rend());
  // After the reverse sort, the latest backup comes right after the mirror, e.g. "2026-03-03
  // 20-00-00" before "2026-03-03 12-00-00".
  for (auto& name : names) {
    std::string root = versions + name + kPathSeparator;
    origins.push_back({std::move(name), std::move(root)});
  }
  return origins;
}

std::optional<KeptPlace> LocateKept(const std::vector<BackupPair>& pairs,
                                    const std::string& path) {
  const auto resolved = ResolveFolder(path);
  if (!resolved) return std::nullopt;
  const std::string& p = *resolved;
  // Cuts the folder prefix off p and pops the one trailing separator p carries. For folder
  // "/x/docs/" and p "/x/docs/sub/c.txt/" this gives "sub/c.txt"; for p equal to the folder it
  // gives "".
  const auto relative_below = [&](const std::string& folder) {
    std::string rest = p.substr(folder.size());
    if (!rest.empty()) rest.pop_back();
    return rest;
  };
  // For each pair, the source is checked first, then the mirror, then the version folders, before
  // moving to the next pair; the first hit returns.
  for (const auto& pair : pairs) {
    if (pair.mirror.empty()) continue;
    if (PathIsWithin(p, pair.source))
      return KeptPlace{&pair, relative_below(pair.source)};
    // source already ends with a separator but mirror does not, so one is added to give both the
    // same form for PathIsWithin and relative_below.
    const std::string mirror = pair.mirror + kPathSeparator;
    if (PathIsWithin(p, mirror)) return KeptPlace{&pair, relative_below(mirror)};
    const std::string versions =
        pair.mirror + std::string(kVersionsSuffix) + kPathSeparator;
    // The size check demands something below the versions folder itself. Its first name must be a
    // valid version folder name, and the relative part starts after that folder. So
    // "<mirror>.versions/2026-03-03 12-00-00/sub/c.txt" maps to "sub/c.txt", just as the mirror
    // path does.
    if (PathIsWithin(p, versions) && p.size() > versions.size()) {
      const std::size_t end = p.find(kPathSeparator, versions.size());
      const std::string version = p.substr(versions.size(), end - versions.size());
      if (VersionFolderStart(version))
        return KeptPlace{&pair, relative_below(p.substr(0, end + 1))};
    }
  }
  return std::nullopt;
}

// An empty input gives no names and a trailing separator adds none, but a doubled separator yields
// an empty name: "a//b" gives "a", "", "b".
std::vector<std::string> SplitRelativePath(const std::string& relative) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find(kPathSeparator, start);
    if (end == std::string::npos) end = relative.size();
    names.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Puts one separator between names and none before the first.
std::string JoinRelativePath(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += kPathSeparator;
    text += name;
  }
  return text;
}

std::string LocalTimeText(const FileTime& time) {
  const auto local = FileTimeToLocal(time);
  // Falls back to the raw count of seconds when the time cannot be turned into local time.
  if (!local) return std::to_string(time.seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local->year,
                local->month, local->day, local->hour, local->minute, local->second);
  return text;
}

void LogAndPrint(const std::string& line) {
  WriteLog(line);
  PrintLine(stdout, line);
}

}  // namespace bv
