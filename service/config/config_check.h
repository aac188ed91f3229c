// What the service makes of jdbak.ini beyond single values: the folder pairs
// it backs up, and what in the file it passes over or cannot use. The
// service logs these findings when the file changes; the configuration check
// command prints them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/config/config_file.h"

namespace bv {

struct ConfiguredPair {
  int number = 0;
  std::string source;
  std::string target;
};

// The pairs a backup takes: dir1/to_dir1, dir2/to_dir2, … up to the first
// number of which either member is missing or empty.
std::vector<ConfiguredPair> ConfiguredPairs(const IniFile& config);

// The limits of the numbers the service reads.
inline constexpr int kLongestInterval = 3650;
inline constexpr int kLongestKeepDays = 36500;
// The most copies one job writes at once (copy_threads).
inline constexpr int kMostCopyThreads = 64;

// One thing amiss in jdbak.ini: the line it stands on (0 for the file as a
// whole) and what it is.
struct ConfigFinding {
  int line = 0;
  std::string text;
  // "第<line>行:<text>", or the text alone.
  std::string Shown() const;
  friend bool operator==(const ConfigFinding&, const ConfigFinding&) = default;
};

// Every finding in the text of jdbak.ini (UTF-8), in the order of the file: lines that
// are neither section nor key, sections and keys the service does not know (with their
// line), a section or key that stands twice (the later one is passed over), pairs behind
// the end of the pair list (with their numbers), no pair at all, and numbers out of
// range. Comment lines (";", "#") are none of these. Empty when all is well.
std::vector<ConfigFinding> CheckConfigText(std::string_view content);

}  // namespace bv
