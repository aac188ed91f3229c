// Private-profile (INI) files, read and written as the Windows profile
// functions do: sections in brackets, key=value lines, names matched without
// regard to case, blanks around values dropped, one pair of enclosing quotes
// removed, values read whole (never cut, as the Windows functions cut them
// after 2047 bytes). A write replaces a key's value in
// place and leaves every other line as it was. A UTF-8 byte-order mark at the
// start of the file is kept and not read as part of the first line.
//
// These are the calls for any program that reads or writes jdbak.ini; the
// service reaches them through IniFile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/profile_text.h"

namespace bv {

// The value of key in section, or fallback when the file, the section or the
// key is missing or the file cannot be read.
std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback);

// Sets key in section to value, creating the file, section or key when
// missing. False when the file could not be written; a read-only file is
// left as it was.
bool ProfileWriteString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value);

// Makes all the changes in one replacement of the file, in their order, so
// that no reader ever sees some of them without the others. False, with the
// file as it was, when it could not be written.
bool ProfileWriteAll(const std::string& path, const std::vector<ProfileChange>& changes);

// Removes every line of key from section. A key, section or file that is not there
// is no failure and leaves everything as it was. False when the file could not
// be written.
bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key);

// True when value, written into the profile at path, reads back the same: on
// Linux, and in a UTF-8 file, always; otherwise on Windows when the ANSI code
// page holds every character (the profile functions store '?' for any other).
bool ProfileCanStore(const std::string& path, const std::string& value);

// The whole file as UTF-8 text (a file in the ANSI code page converted, a
// byte-order mark kept); nullopt when it is missing or cannot be read.
std::optional<std::string> ProfileReadText(const std::string& path);

// What tells one state of a file from another: identity is the same text for
// as long as nobody writes, renames or replaces it, and changed_at is the
// local time its content was last written. nullopt when the file is missing.
struct ProfileVersion {
  std::string identity;
  DateTime changed_at;
};
std::optional<ProfileVersion> ProfileVersionOf(const std::string& path);

// Whether the file at path is there and can be read.
enum class ProfileAccess { kMissing, kReadable, kUnreadable };
ProfileAccess ProfileProbe(const std::string& path);

// Whether a profile may be trusted with a service's orders: no user but the
// administrators (root and the service's own user on Linux; Administrators
// and SYSTEM on Windows) can change it.
struct ProfileTrust {
  // What others can write, with its owner and rights; empty when nothing.
  std::string unsafe;
  // True where such a file must be refused (Linux); Windows only warns.
  bool refuse = false;
};
ProfileTrust CheckProfileTrust(const std::string& path);

}  // namespace bv
