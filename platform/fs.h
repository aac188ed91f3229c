// Plain file-system calls on UTF-8 path texts of any length.
// None of them throws.
#pragma once

#include <optional>
#include <string>

namespace bv {

// True only when path exists and is a folder.
bool DirectoryExists(const std::string& path);

// True when path exists and is not a folder.
bool FileExists(const std::string& path);

// Creates one folder whose parent exists. False when it could not be made
// (it exists already, the parent is missing, no rights).
bool CreateFolder(const std::string& path);

// The whole file's bytes; nullopt when it is missing or cannot be read. Other
// processes may go on writing, renaming or deleting it meanwhile.
std::optional<std::string> ReadFileBytes(const std::string& path);

}  // namespace bv
