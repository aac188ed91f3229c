// Where a source file or folder lands below a job's target root. Pure text
// work on UTF-8 path texts; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv {

// The bytes of text in reverse order. Knows nothing of double-byte
// characters: their two bytes trade places, and a second reversal restores them.
std::string ReverseText(std::string_view text);

// The last folder name of a path that ends with a separator: the path's last
// byte is dropped, whatever it is, and the result is what follows the last
// separator of the rest; empty when the rest holds none. On Windows the second
// byte of a double-byte character is never taken for a separator.
std::string LastDirName(std::string_view path);

// The place of full relative to the job's target root: the LastDirName of
// base, a separator, then full without its first base.size() bytes (empty when
// full is not longer). Nothing checks that full begins with base.
std::string MapToBackupPath(std::string_view base, std::string_view full);

// The folder a job mirrors source into: target's subfolder named after
// source's last folder name, without a final separator. Both are folders as
// ResolveFolder gives them.
std::string MirrorFolder(std::string_view source, std::string_view target);

// A configured folder as the system resolves it, so that two spellings of one
// folder are one text: absolute, with the platform's separator (on Windows a
// slash is one too), every run of separators one, "." and ".." resolved (".."
// of a root is the root), and one separator at the end. Windows roots are
// "C:\", "\\server\share\" and the same behind "\\?\" or "\\.\"; Linux's is
// "/". nullopt for a relative folder ("docs", "C:docs", "\docs"), which the
// service's current folder would otherwise decide. Links are not followed.
std::optional<std::string> ResolveFolder(std::string_view folder);

// Whether two pairs' mirror folders (as MirrorFolder gives them) would meet:
// the same folder, or one lying in the other's kept versions (the folder
// named after it with kVersionsSuffix), which the other's clean-out empties.
// A final separator (the mirror of a root, which has no name) is no part of
// the folder.
bool BackupFoldersMeet(std::string_view first, std::string_view second);

// folder without its final separators, unless it is a root ("/", "C:\"): the
// mirror of a root source, which has no name to add, is its target.
std::string_view WithoutFinalSeparator(std::string_view folder);

// Why a pair of folders (as ResolveFolder gives them) must not be backed up,
// for the service's failure line and the settings window alike: the target
// is the source (the walk would pass over all of it), or the mirror folder is
// the source itself or holds it (the backup would copy the source onto
// itself and keep no copy anywhere). Empty when it may be. A target inside
// its source is no reason: the walk passes over it.
std::string PairRefusal(std::string_view source, std::string_view target);

// True when path names folder or lies inside it. Both are folder texts that
// end with a separator; names compare as the file system compares them
// (SamePathText). Nothing is resolved: neither "." and "..", nor links, nor
// other spellings of the same folder.
bool PathIsWithin(std::string_view path, std::string_view folder);

// path without its final separator, where it ends with one.
std::string WithoutTrailingSeparator(std::string path);

// True for the "." and ".." entries of a folder listing.
bool IsDotEntry(const char* name);

}  // namespace bv
