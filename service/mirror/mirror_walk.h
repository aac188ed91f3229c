// The walk that mirrors a source tree into its copies, and the copies of a
// single file or a new folder tree made the same way. Several job threads
// walk at once, each with its own CopyJob.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "service/mirror/copy_job.h"

namespace bv {

// Copies source to target, creating target's folder chain first when it is
// missing. The copy is written to a temporary file beside target (see
// NewTempName) and renamed over it, whether target exists or not, once
// complete and on the disk; until then a previous copy stays whole. A
// read-only or hidden target is replaced all the same, and the new copy has
// the source's attributes. A source that changed while it was copied gives
// kChangedWhileCopying and no copy. Throws std::runtime_error with the
// system's reason when the file was not copied. Returns true.
// With a job, the rename may come later, when the job flushes its pending
// copies (see CopyJob), and the job counts the copy once it is in place;
// without one, the copy is in place on return, and with counts, it adds to
// files_copied and bytes_copied.
bool CopyOneFile(CopyJob& job, const std::string& source, const std::string& target);
bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts = nullptr);

// Copies the folder from, with everything it holds, so that it becomes the
// folder to, which does not exist yet; its parent does. Neither ends with a
// separator; both are opened by their paths, as roots. Files keep their
// last-write times and rights, and other links are copied as links. Folder
// links are neither followed nor copied: each is reported to failed with
// kFolderLinkSkipped.
// Every file or folder that cannot be copied is reported to failed and the
// copy goes on (a folder that cannot be made or listed is reported once, for
// all it holds). The folder pass_over (ending with a separator) is left out
// with all it holds: the backup's own folder, when it lies inside the source.
// True when nothing was reported. Each file it tries adds to files_examined,
// and each copy made to files_copied and bytes_copied, of the job's counts or
// counts. With a job, copies may still be pending on return, and
// TargetDiskGone ends the copy.
bool CopyDirectoryTree(CopyJob& job, const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over = {});
bool CopyDirectoryTree(const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over = {},
                       JobCounts* counts = nullptr);

// Mirrors what the held folder source holds into the held folder copies, and
// so on down, without recursion on the thread's stack and without following
// a link anywhere. A file is copied when its copy is not current (see
// IsCopyCurrent, at grain), a link when its copy is not a link of the same
// text; a missing folder is made private and given its source's rights, then
// filled. With copies_new, copies was just made and nothing in it is looked
// at. Where copies holds a link or anything but a folder where a folder
// belongs, or anything but a file or link where a file belongs, the entry
// gets kTargetNotAFolder or kTargetNotAFile and nothing is written or removed
// there. Leftovers of the temporary form in copies are removed, and when
// there were any (a run was cut off), in every folder walked. The folders
// pass_over (each ending with a separator) are left out. Every file and
// link looked at adds to files_examined and is named in current_file while
// it is. True when nothing was reported to failed.
bool MirrorTree(CopyJob& job, std::shared_ptr<const OpenFolder> source,
                std::shared_ptr<const OpenFolder> copies, bool copies_new,
                std::int64_t grain, const CopyFailure& failed,
                const std::vector<std::string>& pass_over = {},
                std::string* current_file = nullptr);

}  // namespace bv
