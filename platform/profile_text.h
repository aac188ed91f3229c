// The private-profile text format, apart from any file and any encoding:
// sections in brackets, key=value lines, names matched without regard to
// ASCII case, blanks around values dropped, one pair of enclosing quotes
// removed, values cut after 2047 bytes, the first section of a name and the
// first line of a key in it the ones that count. A UTF-8 byte-order mark at
// the start belongs to no line. An edit changes only the bytes of the one
// line it concerns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
// new section at the end) when missing; with value nullopt, without the
// key's line. Line endings follow the file's own (CR LF for a new file).
std::string EditProfileText(std::string content, std::string_view section,
                            std::string_view key,
                            const std::optional<std::string>& value);

}  // namespace bv
