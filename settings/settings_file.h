// What the settings window shows and edits of jdbak.ini: the folder pairs, the
// schedule and the options. Loading and saving go through IniFile, the
// service's own access to the file, so every line the window does not own
// (comments, other programs' keys, lastdate, now_bak) stays as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "service/config/config_file.h"

namespace bv {

struct FolderPair {
  std::string source;
  std::string target;
  friend bool operator==(const FolderPair&, const FolderPair&) = default;
};

struct BackupSettings {
  std::vector<FolderPair> pairs;
  int interval = 1;
  // The time as the file holds it; the service's default when missing.
  std::string time = "00:00:00";
  bool catch_up = false;
  int keep_days = 0;
  bool sound = false;
  // The file numbers its pairs with a gap, or holds a pair with one member
  // missing: what the service backs up is only the pairs before the first
  // such number, and a save writes them all without gaps.
  bool pairs_need_renumbering = false;
  // The highest pair number with any member in the file.
  int highest_pair_number = 0;
};

// Pair numbers are looked for up to this many numbers past the last one found,
// so that pairs hidden behind a gap show and are saved without it.
inline constexpr int kPairNumberGapSearched = 20;

// Reads what the window shows: every pair numbered 1, 2, … (also those behind
// a gap of up to kPairNumberGapSearched numbers), in number order, and the
// schedule and options as the service reads them.
BackupSettings LoadSettings(const IniFile& file);

// Writes what the user changed between shown (what was loaded when the
// window showed it) and edited, all in one replacement of the file. Only
// keys whose value the user changed are written, into the file as it is at
// that moment, so a value written meanwhile by someone else (the service's
// lastdate and now_bak) is never lost. When the
// pairs changed, they are written as dir1/to_dir1, dir2/to_dir2, … without
// gaps, and every higher-numbered pair key is removed. Throws
// std::runtime_error "Unable to write to <path>" when the file cannot be
// written.
void SaveSettings(IniFile& file, const BackupSettings& shown,
                  const BackupSettings& edited);

// Asks the service for a backup at its next tick.
void RequestBackupNow(IniFile& file);

// True while a requested backup has not been taken by the service: now_bak
// is still 1.
bool BackupRequestPending(const IniFile& file);

// The configured time as the window shows it: "HH:MM" of any time StoredTime
// reads, else the file's text unchanged.
std::string ShownTime(const std::string& stored, const LocaleFormats& formats);

// A typed time, "H:MM", "HH:MM" or either with ":00" seconds, hours 0-23 and
// minutes 0-59, its fields joined by ":" or by the user's time separator, in
// the form the service reads whatever the settings of the account it runs
// under: "HH:MM:00" with ":". nullopt for anything else.
std::optional<std::string> StoredTime(const std::string& typed,
                                      const LocaleFormats& formats);

// A typed whole number from low to high (decimal digits only, no sign);
// nullopt otherwise.
std::optional<int> TypedNumber(const std::string& typed, int low, int high);

}  // namespace bv
