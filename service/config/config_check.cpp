#include "service/config/config_check.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "platform/profile_text.h"
#include "platform/text.h"

namespace bv {
namespace {

constexpr char kConfig[] = "bak_config";
constexpr char kDirs[] = "bak_dir";

// A number of bak_config and the values it may take; the others read as
// their default.
struct NumberKey {
  const char* key;
  // Appears only in the "not an integer" finding, as the value used instead.
  std::int32_t fallback;
  // low and high are inclusive. INT32_MIN as low means there is no lower bound, and it changes the
  // range message.
  std::int32_t low;
  std::int32_t high;
};
// An interval of 0 or less is every day at the minute.
constexpr NumberKey kNumbers[] = {
    {"interval", 1, INT32_MIN, kLongestInterval},
    {"keep_days", 0, 0, kLongestKeepDays},
    {"now_bak", 0, 0, 1},
    {"sound", 0, 0, 1},
    {"catch_up", 0, 0, 1},
    {"verify_days", 0, 0, kLongestKeepDays},
    {"copy_threads", 0, 0, kMostCopyThreads},
};
// Texts of bak_config, whose form the scheduler itself judges and reports.
constexpr const char* kTexts[] = {"lastdate", "time"};

// The pair number of "dir<n>" or "to_dir<n>" (n from 1, no leading zero).
std::optional<int> PairNumber(std::string_view key, bool* target) {
  // Lowered first, so "DIR1" and "To_Dir2" are pair keys too.
  const std::string lower = AsciiLowered(key);
  std::string_view rest = lower;
  *target = rest.starts_with("to_dir");
  if (*target) {
    rest.remove_prefix(6);
  } else if (rest.starts_with("dir")) {
    rest.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  // "dir" alone, more than six digits, or a leading zero ("dir0", "dir01") is no pair key. Six
  // digits keep n below 1000000, so it cannot overflow; "to_dir12" gives 12 with target set.
  if (rest.empty() || rest.size() > 6 || rest.front() == '0') return std::nullopt;
  int n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool IsComment(std::string_view text) {
  return text.starts_with(";") || text.starts_with("#");
}

std::string Numbers(const std::vector<int>& numbers) {
  std::string text;
  // {1,3,7} gives "1,3,7".
  for (const int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

}  // namespace

std::vector<ConfiguredPair> ConfiguredPairs(const IniFile& config) {
  std::vector<ConfiguredPair> pairs;
  // Stops at the first n whose dir or to_dir reads as empty; a missing key reads as the empty
  // fallback, so both end the list. Pairs after a gap are never read.
  for (int n = 1;; ++n) {
    ConfiguredPair pair{n, config.ReadText(kDirs, "dir" + std::to_string(n), ""),
                        config.ReadText(kDirs, "to_dir" + std::to_string(n), "")};
    if (pair.source.empty() || pair.target.empty()) return pairs;
    pairs.push_back(std::move(pair));
  }
}

std::string ConfigFinding::Shown() const {
  return line > 0 ? "第" + std::to_string(line) + "行:" + text : text;
}

std::vector<ConfigFinding> CheckConfigText(std::string_view content) {
  std::vector<ConfigFinding> findings;
  std::set<std::string> sections_seen;
  std::set<std::string> keys_seen;
  // The first value of each pair member, as the profile reads it.
  std::map<int, std::pair<std::optional<std::string>, std::optional<std::string>>>
      members;
  bool skipping = false;  // a section that stood before: nobody reads it
  std::string section;
  for (const ProfileLine& line : ProfileLines(content)) {
    const auto add = [&](std::string text) {
      findings.push_back({line.number, std::move(text)});
    };
    if (line.kind == ProfileLine::Kind::kHeader) {
      // Sections are compared in their ProfileLookupName form, the same form keys_seen uses.
      section = ProfileLookupName(line.section, "");
      skipping = !sections_seen.insert(section).second;
      if (skipping) {
        // A repeated header gets only this finding, even when its name is unknown.
        add("节[" + line.section + "]重复,其中的设置不起作用");
      } else if (!SameProfileName(line.section, kConfig) &&
                 !SameProfileName(line.section, kDirs)) {
        add("未知的节[" + line.section + "],其中的设置不起作用");
      }
      continue;
    }
    if (line.kind == ProfileLine::Kind::kOther) {
      if (!IsComment(line.value))
        add("无法识别的行[" + line.value + "](应为键=值),不起作用");
      continue;
    }
    // A key beginning with ';' or '#' is a commented-out line, not a key.
    if (IsComment(line.key)) continue;
    if (line.section.empty()) {
      add("键[" + line.key + "]不在任何节内,不起作用");
      continue;
    }
    const bool in_config = SameProfileName(line.section, kConfig);
    const bool in_dirs = SameProfileName(line.section, kDirs);
    // Keys in a repeated or unknown section add nothing of their own; their header's finding
    // covers them.
    if (skipping || !(in_config || in_dirs)) continue;  // said of the section
    // Keyed by section plus the key's lookup form. A second line of the same key in a section is
    // reported and skipped, so only the first value reaches members or the number checks.
    if (!keys_seen.insert(section + ProfileLookupName("", line.key)).second) {
      add("键[" + line.key + "]重复,只有第一行起作用");
      continue;
    }
    if (in_dirs) {
      bool target = false;
      const auto n = PairNumber(line.key, &target);
      if (!n) {
        add("[" + std::string(kDirs) + "]中未知的键[" + line.key +
            "](应为dir1,to_dir1,dir2,…),不起作用");
        continue;
      }
      (target ? members[*n].second : members[*n].first) = line.value;
      continue;
    }
    bool known = false;
    // lastdate and time are known keys; their form is not checked here.
    for (const char* text : kTexts) known = known || SameProfileName(line.key, text);
    for (const NumberKey& number : kNumbers) {
      if (!SameProfileName(line.key, number.key)) continue;
      known = true;
      const auto value = ParseIniInteger(line.value);
      const std::string shown = number.key + std::string("=[") + line.value + "]";
      if (!value) {
        add(shown + "不是整数,按" + std::to_string(number.fallback) + "处理");
      } else if (*value < number.low || *value > number.high) {
        add(shown + "超出范围(应为" +
            (number.low == INT32_MIN ? "不大于" : std::to_string(number.low) + "到") +
            std::to_string(number.high) + "的整数)");
      }
    }
    if (!known) {
      add("[" + std::string(kConfig) + "]中未知的键[" + line.key + "],不起作用");
    }
  }

  // The list ends at the first number with a member missing or empty; what
  // lies behind it is never backed up.
  int end = 1;
  // end is the first number without two non-empty members: with pairs 1 and 3 complete, end is 2.
  while (members.count(end) && members[end].first && !members[end].first->empty() &&
         members[end].second && !members[end].second->empty()) {
    ++end;
  }
  const auto has = [](const std::optional<std::string>& member) {
    return member && !member->empty();
  };
  std::vector<int> behind;
  for (const auto& [n, pair] : members) {
    // The pair at end with one usable member is reported as missing the other. With neither member
    // usable, nothing is said of it.
    if (n == end && (has(pair.first) || has(pair.second))) {
      const std::string missing = has(pair.first) ? "to_dir" : "dir";
      findings.push_back({0, "第" + std::to_string(n) + "对目录缺少" + missing +
                                 std::to_string(n) + "或其值为空,不会备份"});
    }
    // members is ordered by number, so the numbers behind end come out in ascending order.
    if (n > end && (has(pair.first) || has(pair.second))) behind.push_back(n);
  }
  if (!behind.empty()) {
    findings.push_back({0, "目录对" + Numbers(behind) + "在第" + std::to_string(end) +
                               "对(dir" + std::to_string(end) + "或to_dir" +
                               std::to_string(end) + "缺少或为空)之后,不会备份"});
  }
  // An end of 1 means pair 1 is incomplete, so there is no pair at all.
  if (end == 1)
    findings.push_back({0, "没有可备份的目录对(缺少dir1或to_dir1),不执行任何备份"});
  return findings;
}

}  // namespace bv
