// Facts about path texts, which are UTF-8 on every platform.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// The path separator: a backslash on Windows, a slash on Linux.
extern const char kPathSeparator;

// True when byte opens a character whose following byte could look like an
// ASCII separator. Always false: texts are UTF-8 on both platforms, and no byte
// of a UTF-8 character past its first is below 0x80.
bool IsLeadByte(unsigned char byte);

// Position of the last byte of text that equals one of the bytes in any_of and
// is not the second byte of a double-byte character; npos when there is none.
std::string::size_type FindLastSeparator(std::string_view text, std::string_view any_of);

// The folder part of a path: everything up to and including its last
// separator (or, on Windows, the colon of a bare drive); empty when none.
std::string ExtractFolder(std::string_view path);

// Appends text to line with each control character (bytes 0x00-0x1F and
// 0x7F) written as "\r", "\n", "\t" or "\xHH", so that a name holding a line
// break cannot end its line early or forge another one; every other byte,
// the backslash too, is appended as it is.
void AppendVisibly(std::string& line, std::string_view text);

// ASCII letters folded to lower case, every other byte as it is: names in
// jdbak.ini, date pictures and command words match without regard to case,
// while a multi-byte character never changes.
char AsciiLower(char c);
std::string AsciiLowered(std::string_view text);
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// True when the two paths are the same text as the file system matches names:
// byte for byte on Linux, without regard to case on Windows. Nothing is
// resolved; "a/../b" and "b" differ.
bool SamePathText(std::string_view a, std::string_view b);

}  // namespace bv
