// The checks a list of folder pairs must pass before the settings window saves
// it: each one names a pair that would fail or do harm when the service backs
// it up. The folder rules are the service's own (service/mirror/path_mapping.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace bv {

// What the checks ask of the system.
struct PairCheckSystem {
  // True when the folder exists.
  std::function<bool(const std::string&)> folder_exists;
  // True when the text can be stored in jdbak.ini as it is.
  std::function<bool(const std::string&)> fits_file_encoding;
};

// The message for the first pair that must not be saved, naming the pair by
// its number and folders; empty when every pair may be saved. In order, a
// pair is refused for: an empty member, a folder name the file's encoding
// cannot hold, a path that is not absolute, a missing source, a pair the
// service refuses (PairRefusal: a target that is its source, a mirror folder
// that is or holds its source; a target inside its source is passed over by
// the service and saved here), a mirror folder that an earlier pair mirrors
// into as well, and
// a mirror folder that lies in an earlier pair's folder of kept versions (or
// the other way round). Folders are compared as ResolveFolder gives them.
std::string FirstPairProblem(const std::vector<FolderPair>& pairs,
                             const PairCheckSystem& system);

// The targets that do not exist yet, each once, in pair order: the window
// offers to create them.
std::vector<std::string> MissingTargets(const std::vector<FolderPair>& pairs,
                                        const PairCheckSystem& system);

// A pair as the messages name it: "第<n>对目录(<source> -> <target>)".
std::string PairName(int number, const FolderPair& pair);

}  // namespace bv
