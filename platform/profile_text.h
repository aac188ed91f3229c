// The private-profile text format, apart from any file and any encoding:
// sections in brackets, key=value lines, names matched without regard to
// ASCII case, blanks around values dropped, one pair of enclosing quotes
// removed, values read whole, the first section of a name and the
// first line of a key in it the ones that count. A UTF-8 byte-order mark at
// the start belongs to no line. An edit changes only the bytes of the one
// line it concerns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bv {

// Every key's value, under ProfileLookupName(section, key).
using ProfileValueMap = std::unordered_map<std::string, std::string>;
ProfileValueMap ProfileValues(std::string_view content);
std::string ProfileLookupName(std::string_view section, std::string_view key);

// The value of key in section, or nullopt when the section or key is missing.
std::optional<std::string> FindProfileValue(std::string_view content,
                                            std::string_view section,
                                            std::string_view key);

// content with key set to value, added at the end of its section (or of a
// new section at the end) when missing; with value nullopt, without any line
// of the key in any section of that name, so that no second line of it takes
// the removed one's place. Line endings follow the file's own (CR LF for a
// new file).
std::string EditProfileText(std::string content, std::string_view section,
                            std::string_view key,
                            const std::optional<std::string>& value);

// One change of a profile: key in section set to value, or removed (nullopt).
struct ProfileChange {
  std::string section;
  std::string key;
  std::optional<std::string> value;
};

// content with every change made in turn (see the edit above). Nothing to
// write when it is content again; a missing file needs writing only when
// one of them sets a value.
std::string EditProfileText(std::string content,
                            const std::vector<ProfileChange>& changes);
bool SetsAnyValue(const std::vector<ProfileChange>& changes);

// One line of the file that is not blank, as a check of the file names it:
// its number from 1, the section it lies in (as written; empty before the
// first header) and, for a key, its name and value. A line that is neither
// header nor key (no "=") is kOther, with its text as value; the profile
// passes over it.
struct ProfileLine {
  enum class Kind { kHeader, kKey, kOther };
  int number = 0;
  Kind kind = Kind::kOther;
  std::string section;
  std::string key;
  std::string value;
};
std::vector<ProfileLine> ProfileLines(std::string_view content);

// Whether two section or key names are one for the profile: equal without
// regard to ASCII case.
bool SameProfileName(std::string_view a, std::string_view b);

// A key that an INI file can hold for any text, which may itself hold what a
// key cannot ("=", a leading "[" or ";"): a 64-bit hash of it in hex after
// kind, a letter that keeps the kinds of one file apart. Stable across
// versions, since the state files keep these keys.
std::string ProfileKeyOf(char kind, std::string_view text);

}  // namespace bv
