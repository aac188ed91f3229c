#include "settings/settings_file.h"

#include <algorithm>
#include <vector>

namespace bv {
namespace {

constexpr char kConfig[] = "bak_config";
constexpr char kDirs[] = "bak_dir";

std::string SourceKey(int number) { return "dir" + std::to_string(number); }
std::string TargetKey(int number) { return "to_dir" + std::to_string(number); }

ProfileChange Number(const char* key, int value) {
  return {kConfig, key, std::to_string(value)};
}

}  // namespace

BackupSettings LoadSettings(const IniFile& ini) {
  // All from one version of the file: the service or an editor may save
  // meanwhile.
  const IniSnapshot file(ini);
  BackupSettings settings;
  bool gap_seen = false;
  for (int number = 1; number <= settings.highest_pair_number + kPairNumberGapSearched;
       ++number) {
    FolderPair pair{file.ReadText(kDirs, SourceKey(number), ""),
                    file.ReadText(kDirs, TargetKey(number), "")};
    if (pair.source.empty() && pair.target.empty()) {
      gap_seen = true;
      continue;
    }
    settings.highest_pair_number = number;
    if (gap_seen || pair.source.empty() || pair.target.empty())
      settings.pairs_need_renumbering = true;
    settings.pairs.push_back(std::move(pair));
  }
  settings.interval = file.ReadNumber(kConfig, "interval", 1);
  settings.time = file.ReadText(kConfig, "time", "00:00:00");
  settings.catch_up = file.ReadNumber(kConfig, "catch_up", 0) == 1;
  settings.keep_days = file.ReadNumber(kConfig, "keep_days", 0);
  settings.sound = file.ReadNumber(kConfig, "sound", 0) == 1;
  return settings;
}

void SaveSettings(IniFile& file, const BackupSettings& shown,
                  const BackupSettings& edited) {
  std::vector<ProfileChange> changes;
  if (edited.interval != shown.interval)
    changes.push_back(Number("interval", edited.interval));
  if (edited.time != shown.time) changes.push_back({kConfig, "time", edited.time});
  if (edited.catch_up != shown.catch_up)
    changes.push_back(Number("catch_up", edited.catch_up));
  if (edited.keep_days != shown.keep_days)
    changes.push_back(Number("keep_days", edited.keep_days));
  if (edited.sound != shown.sound) changes.push_back(Number("sound", edited.sound));

  if (edited.pairs != shown.pairs || shown.pairs_need_renumbering) {
    // Another program may have added pairs since the window loaded them: its
    // highest number counts too, so no stale pair is left behind.
    const int highest =
        std::max(shown.highest_pair_number, LoadSettings(file).highest_pair_number);
    int number = 0;
    // A value the file holds already is not written, so that its line keeps
    // its bytes (blanks, quotes) as they were.
    const auto set = [&](const std::string& key, const std::string& value) {
      if (file.ReadText(kDirs, key, "\n") != value)
        changes.push_back({kDirs, key, value});
    };
    for (const FolderPair& pair : edited.pairs) {
      ++number;
      set(SourceKey(number), pair.source);
      set(TargetKey(number), pair.target);
    }
    for (++number; number <= highest; ++number) {
      changes.push_back({kDirs, SourceKey(number), std::nullopt});
      changes.push_back({kDirs, TargetKey(number), std::nullopt});
    }
  }
  // One replacement: the service never reads pair 1's source with pair 2's
  // target, nor a schedule half saved.
  if (!changes.empty()) file.WriteAll(changes);
}

void RequestBackupNow(IniFile& file) { file.WriteText(kConfig, "now_bak", "1"); }

bool BackupRequestPending(const IniFile& file) {
  return file.ReadNumber(kConfig, "now_bak", 0) == 1;
}

std::string ShownTime(const std::string& stored, const LocaleFormats& formats) {
  const auto again = StoredTime(stored, formats);
  return again ? again->substr(0, 5) : stored;
}

std::optional<std::string> StoredTime(const std::string& typed,
                                      const LocaleFormats& formats) {
  // Fields joined by ":" or by the user's own separator, which the hint's
  // "02:30" must not be refused for.
  std::vector<std::string> fields(1);
  const std::string& sep = formats.time_separator;
  for (std::size_t at = 0; at < typed.size();) {
    if (typed[at] == ':') {
      fields.emplace_back();
      ++at;
    } else if (!sep.empty() && typed.compare(at, sep.size(), sep) == 0) {
      fields.emplace_back();
      at += sep.size();
    } else {
      fields.back() += typed[at++];
    }
  }
  if (fields.size() < 2 || fields.size() > 3 || fields[0].size() > 2 ||
      fields[1].size() != 2 || (fields.size() == 3 && fields[2] != "00")) {
    return std::nullopt;
  }
  const auto hour = TypedNumber(fields[0], 0, 23);
  const auto minute = TypedNumber(fields[1], 0, 59);
  if (!hour || !minute) return std::nullopt;
  // Always with ":", the one separator the service reads under any account's
  // settings.
  LocaleFormats colon = formats;
  colon.time_separator = ":";
  return FormatScheduleMinute(DateTime{2000, 1, 1, *hour, *minute}, colon);
}

std::optional<int> TypedNumber(const std::string& typed, int low, int high) {
  if (typed.empty() || typed.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace bv
