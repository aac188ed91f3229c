// Where a backup keeps the copies it replaces, and the clean-out of version
// folders older than the days to keep. The placing of a replaced copy itself
// is the job's (CopyJob::Place, defined beside the clean-out here).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "service/mirror/copy_job.h"

namespace bv {

// The name of the folder that keeps the copies a backup started at start
// replaced: "yyyy-mm-dd hh-mm-ss".
std::string VersionFolderName(const DateTime& start);

// Which of the names of a versions folder's entries name version folders
// that the clean-out removes: those whose VersionFolderName lies more than
// keep_days days before now, except the newest version folder not dated
// after now, which is the only copy of what the last backup replaced. A
// version folder dated after now is the clock's fault or planted, not new:
// it is kept, its name is added to dated_ahead, and it never stands for the
// newest.
std::vector<std::string> OldVersionFolders(const std::vector<std::string>& names,
                                           const DateTime& now, int keep_days,
                                           std::vector<std::string>& dated_ahead);

// Removes every folder of versions_root (ending with a separator) that
// OldVersionFolders selects, with all it holds. versions_root's parent is
// opened by its path, as a root; from there on everything is removed relative
// to held folders, and no link is ever followed: a link in a version folder is
// removed as the link it is (also a subfolder swapped for one while it is
// removed), and a versions_root that is itself a link, or anything but a
// folder, is reported to failed and left alone. Each folder removed is passed
// to removed, each that could not be removed to failed with the reason, each
// dated after now to dated_ahead. Nothing else is touched.
void RemoveOldVersions(const std::string& versions_root, const DateTime& now,
                       int keep_days,
                       const std::function<void(const std::string&)>& removed,
                       const CopyFailure& failed,
                       const std::function<void(const std::string&)>& dated_ahead);

// The name ending of the folder beside a mirror that keeps its replaced copies.
extern const std::string_view kVersionsSuffix;

}  // namespace bv
