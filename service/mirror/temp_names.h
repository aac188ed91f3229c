// The names of the service's temporary files and folders, which of them this
// process is writing, and how leftovers of a run that was cut off are told
// and removed. Any thread may call these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv {

// Temporary files have names of one form, which only the service makes:
// kTempPrefix and 16 lowercase hexadecimal digits, 34 bytes whatever the
// name of the file they will replace. A name of that form that is not a
// source name of its folder, and that no job of this process is writing, is
// a leftover of a run that was cut off, and the next backup of its folder
// removes it.
extern const std::string_view kTempPrefix;
bool IsTempName(std::string_view name);
// A temporary name that this process has not given before, and that is
// none of taken (names of the source folder in that form, lowercased, since
// a target may ignore case).
std::string NewTempName(const std::vector<std::string>& taken = {});

// A name that a target ignoring case could take for a temporary name.
bool LooksLikeTempName(std::string_view name);

// The temporary names this process is writing. Jobs of overlapping backups
// may walk the same target folder at once: a job must not take another's
// temporary file for a leftover of a killed run and delete it while it is
// being written. A name is claimed before it is made and released once it is
// renamed away or removed.
void ClaimTempName(const std::string& temp);
bool TempNameClaimed(const std::string& temp);
void ReleaseTempName(const std::string& temp);

class OpenFolder;

// Removes the subfolder name of parent with the files and links it holds,
// never what a link leads to: a folder of the service's own that is not to
// be placed, or a leftover of one. A subfolder in it is left, and then so is
// the folder. False when the folder is still there.
bool EmptyAndRemoveFolder(const OpenFolder& parent, const char* name);

}  // namespace bv
