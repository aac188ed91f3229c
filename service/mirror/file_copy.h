// Deciding whether a file changed since it was copied, and copying single
// files and whole folders into the backup. Nothing here writes the log; the
// only state is a job's own CopyJob. Several job threads call these at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace bv {

class OpenFolder;
struct FolderEntry;

// What one mirroring job did, for its summary line. Plain counters that
// only the job's own thread touches; the copies below add theirs when given.
struct JobCounts {
  // Files of the source looked at: compared with their copies, or copied
  // with a new folder.
  std::uint64_t files_examined = 0;
  // Copies written and in place, and the bytes they hold.
  std::uint64_t files_copied = 0;
  std::uint64_t bytes_copied = 0;
  // Every failure line the job wrote, skipped folder links included.
  std::uint64_t failures = 0;
  std::uint64_t folder_links_skipped = 0;

  friend bool operator==(const JobCounts&, const JobCounts&) = default;
};

// The file's stamp (see ReadFileStamp). Throws std::runtime_error when the
// file has none.
DateTime GetFileDateTime(const std::string& path);

// True when both files have a stamp and the stamps are equal. The source is
// read first; when it has no stamp the copy is not looked at. Never throws.
bool SameFileStamp(const std::string& source, const std::string& copy);

// SameFileStamp of the entry of source_folder's listing and its namesake in
// copy_folder. The source's stamp is the one the listing carries, when it
// carries one.
bool SameFileStamp(const OpenFolder& source_folder, const OpenFolder& copy_folder,
                   const FolderEntry& entry);

// Called with the source path of whatever could not be copied, and why.
using CopyFailure =
    std::function<void(const std::string& path, const std::string& reason)>;

// Thrown when a folder the job is about to make would land on another disk
// than the job's target: the target's disk went away and its mount point now
// leads to the disk below. The job stops; nothing more is written.
class TargetDiskGone : public std::runtime_error {
 public:
  TargetDiskGone();
};

// What one mirroring job is writing: the disk its target lies on, and the
// copies that are complete but not yet on the disk. A finished copy waits
// under its temporary name until enough of them are pending (by count or by
// bytes, so memory stays flat); they are then flushed to the disk together
// and only then renamed into place, so a copy that carries its source's name
// and stamp is always whole and durable. Belongs to one thread.
class CopyJob {
 public:
  // target_root is the job's target folder, which exists; its disk is
  // remembered. Copies that fail after CopyOneFile has returned (a flush or a
  // rename that fails) are reported to failed with their source. With counts,
  // each copy put in place adds to files_copied and bytes_copied.
  CopyJob(const std::string& target_root, CopyFailure failed,
          JobCounts* counts = nullptr);
  // Drops what is still pending, as a job that was cut off would.
  ~CopyJob();
  CopyJob(const CopyJob&) = delete;
  CopyJob& operator=(const CopyJob&) = delete;

  // Flushes and places every copy still pending. Call before the job says it
  // is complete.
  void Finish();
  // Throws TargetDiskGone when a folder made in parent would not land on the
  // target's disk.
  void CheckNewFolderPlace(const std::string& parent) const;
  // Takes a finished temporary copy of source that replaces target.
  void Add(const std::string& source, const std::string& target, std::uint64_t size);
  JobCounts* counts() const { return counts_; }
  // From now on a copy under mirror_root that a pending one replaces is kept
  // at the same place under versions (both end with a separator): by a hard
  // link made before the new copy is renamed over it, so the copy's name is
  // never empty and the kept version never missing; where the target holds
  // no hard links, the old copy is renamed there first.
  void KeepReplacedCopies(std::string mirror_root, std::string versions);

 private:
  struct Pending {
    std::string source;
    std::string target;
    std::uint64_t size;
  };
  void Drop();
  // Places one pending copy, keeping the copy it replaces where asked to.
  void Place(const std::string& temp, const std::string& target);

  std::string root_;
  std::optional<std::uint64_t> device_;
  CopyFailure failed_;
  std::vector<Pending> pending_;
  std::uint64_t pending_bytes_ = 0;
  JobCounts* counts_;
  std::string mirror_root_;
  std::string versions_;
};

// The name of the folder that keeps the copies a backup started at start
// replaced: "yyyy-mm-dd hh-mm-ss".
std::string VersionFolderName(const DateTime& start);

// Removes every folder of versions_root (ending with a separator) whose name
// is a VersionFolderName more than keep_days days before now, with all it
// holds; links in it are removed, never followed. Each folder removed is
// passed to removed, each that could not be removed to failed with the
// reason. Nothing else is touched.
void RemoveOldVersions(const std::string& versions_root, const DateTime& now,
                       int keep_days,
                       const std::function<void(const std::string&)>& removed,
                       const CopyFailure& failed);

// The name ending of the folder beside a mirror that keeps its replaced copies.
extern const std::string_view kVersionsSuffix;

// Creates folder with every missing level above it. False when a level could
// not be made. Throws std::runtime_error("Unable to create directory") for an
// empty folder text, and TargetDiskGone (with a job) when a level would land
// on another disk than the job's target.
bool MakeFolderChain(const std::string& folder);
bool MakeFolderChain(CopyJob& job, const std::string& folder);

// Copies source to target, creating target's folder chain first when it is
// missing. The copy is written to a temporary file beside target (target +
// kPartialCopySuffix) and renamed over it, whether target exists or not, once
// complete and on the disk; until then a previous copy stays whole, and a
// temporary file that a killed run left there is removed first. A read-only or
// hidden target is replaced all the same, and the new copy has the source's
// attributes. A source that changed while it was copied gives
// kChangedWhileCopying and no copy. Throws std::runtime_error with the
// system's reason when the file was not copied. Returns true.
// With a job, the rename may come later, when the job flushes its pending
// copies (see CopyJob), and the job counts the copy once it is in place;
// without one, the copy is in place on return, and with counts, it adds to
// files_copied and bytes_copied.
bool CopyOneFile(CopyJob& job, const std::string& source, const std::string& target);
bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts = nullptr);

// The name ending of CopyOneFile's temporary files.
extern const std::string_view kPartialCopySuffix;

// The reason given for a folder link that is left out.
extern const std::string_view kFolderLinkSkipped;

// The reason given when another job of this process is replacing the same
// copy at that moment; that job's copy comes from the same source.
extern const std::string_view kCopyInProgress;

// The reason given when the source was written to while it was copied.
extern const std::string_view kChangedWhileCopying;

// The reason given when the target's disk went away during the job.
extern const std::string_view kTargetDiskGone;

// Copies the folder from, with everything it holds, so that it becomes the
// folder to, which does not exist yet; its parent does. Neither ends with a
// separator. Files keep their last-write times. Folder links are neither
// followed nor copied: each is reported to failed with kFolderLinkSkipped.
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

// True for the "." and ".." entries of a folder listing.
bool IsDotEntry(const char* name);

}  // namespace bv
