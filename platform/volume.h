// Which disk holds a folder, so that a backup can tell the disk it filled
// last time from the one a missing folder would now be made on.
#pragma once

#include <optional>
#include <string>

namespace bv {

// A text that names the volume holding the existing folder: its device and
// file-system identity on Linux, its volume serial number on Windows.
// nullopt when the folder cannot be looked at.
std::optional<std::string> VolumeIdentity(const std::string& folder);

}  // namespace bv
