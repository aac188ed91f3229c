// Texts at the Win32 boundary. Inside both Windows programs every narrow text
// (paths, log lines, settings, messages) is UTF-8, as on Linux; Windows is
// spoken to in UTF-16 through the ...W functions, and only what is stored for
// other programs to read (the log, jdbak.ini, event-log texts) is in the ANSI
// code page. Conversion happens here and only at the call into Windows.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// UTF-8 to UTF-16. A byte that does not belong to valid UTF-8 becomes U+FFFD.
std::wstring Utf16(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view utf16);

// The UTF-16 path to hand a file function, in the form that lifts the length
// limit: "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a" becomes
// "\\?\UNC\server\share\a". Since that form turns off the system's own
// normalisation, '/' becomes '\', repeated separators collapse, and "." and
// ".." are resolved first (".." never climbs above the drive or the share).
// A trailing separator stays. A path already in "\\?\" or "\\.\" form is only
// converted; so is a relative one ("a\b", "\a", "C:a"), which the system
// resolves against the current folder.
std::wstring Win32Path(std::string_view utf8_path);

// UTF-8 to the ANSI code page, with '?' for each character the code page
// lacks (no look-alike substitutes).
std::string ToAnsi(std::string_view utf8);

// The ANSI code page to UTF-8.
std::string FromAnsi(std::string_view ansi);

}  // namespace bv
