// Where a source file or folder lands below a job's target root. Pure text
// work on UTF-8 path texts; safe on any thread.
#pragma once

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
// NormaliseFolder gives them.
std::string MirrorFolder(std::string_view source, std::string_view target);

// A configured folder as the job uses it: a separator appended, then every
// pair of separators replaced by one, scanning from the left, so three in a
// row become two. The second byte of a double-byte character never starts a
// pair. A configured text that begins with a pair names a network share and
// keeps it.
std::string NormaliseFolder(std::string_view folder);

// True when path names folder or lies inside it. Both are folder texts that
// end with a separator; names compare as the file system compares them
// (SamePathText). Nothing is resolved: neither "." and "..", nor links, nor
// other spellings of the same folder.
bool PathIsWithin(std::string_view path, std::string_view folder);

}  // namespace bv
