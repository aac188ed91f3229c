// The log folder opened the way the log writes into it, for the other files
// the service keeps there (its run lock). POSIX only.
#pragma once

#include <string>

namespace bv {

// The folder that holds path's last name (returned in name), opened so that
// the name in it cannot be reached through a link a user planted: the
// program's folder above it is taken by its path, the log folder itself only
// when it is a folder or the administrator's link to a folder no other user
// can change. -1 on failure.
int OpenLogFolder(const std::string& path, std::string& name);

}  // namespace bv
