// A mirroring job's writing: its counts, its batches of copies flushed
// beside the walk and placed once on the disk, the new folders it fills under
// temporary names, and the reasons its failure lines give. Nothing here writes
// the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"

namespace bv {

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
// and stamp is always whole and durable. While one batch is being flushed the
// next is being copied; it is placed when the next batch is handed over, or
// by Finish. A batch whose flush fails, also through a write-back failure
// that another job was told of first, puts none of its copies in place: each
// is reported as failed. A new folder whose source holds files and no
// subfolder is made under a temporary name instead, its copies are written
// under their own names in it, and the folder is renamed into place once they
// are all on the disk (MakeNewFolder): one rename for the folder rather than
// one for each copy. Belongs to one thread (each flush runs on its own).
class CopyJob {
 public:
  // A folder filled under a temporary name (see MakeNewFolder).
  struct NewFolder {
    std::shared_ptr<const OpenFolder> parent;
    std::string temp;
    std::string name;
    // The source folder's path, for its line.
    std::string source;
    // The copies placed in it so far, counted once the folder is in place.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // Why a copy in it is not on the disk; the folder is then never placed.
    std::string lost;
  };

  // target_root is the job's target folder, which exists; its disk is
  // remembered. Copies that fail after they were handed to the job (a flush
  // or a rename that fails) are reported to failed with their source. With
  // counts, each copy put in place adds to files_copied and bytes_copied.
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
  void CheckNewFolderPlace(const OpenFolder& parent) const;
  // Takes a finished temporary copy of source, temp in folder, that replaces
  // name there. The job holds folder, and open, until the copy is placed.
  // A copy written under its own name into a new folder (in_new) is not
  // renamed; it counts once its folder is placed.
  void Add(const std::string& source, std::shared_ptr<const OpenFolder> folder,
           std::string temp, std::string name, std::uint64_t size, OpenCopy open = {},
           std::shared_ptr<NewFolder> in_new = nullptr);
  // Makes the folder that becomes name in parent under a fresh temporary name
  // (none of taken), private to the service, for copies written under their
  // own names (Add with in_new). source is the source folder's path. Throws
  // std::runtime_error with the system's text when it cannot be made (a name
  // that exists is passed over for the next). Until it is
  // placed, the job holds it: one that is never placed (a job cut off, a
  // copy in it that could not be flushed) is emptied and removed.
  std::shared_ptr<NewFolder> MakeNewFolder(std::shared_ptr<const OpenFolder> parent,
                                           const std::string& name, std::string source,
                                           const std::vector<std::string>& taken);
  // Renames folder into place after the copies added so far are placed, once
  // every copy in it is on the disk; its copies then count. When it cannot
  // be placed its source gets a line.
  void PlaceNewFolder(std::shared_ptr<NewFolder> folder);
  JobCounts* counts() const { return counts_; }
  // How many copies a walk for this job writes at once (see CopyPool): 1
  // writes each on the walk's own thread, 0 (the default) sizes the pool by
  // how long the target takes.
  void UseCopyThreads(unsigned threads) { copy_threads_ = threads; }
  unsigned copy_threads() const { return copy_threads_; }
  // The look-up time above which a walk for this job has helpers look up
  // ahead of it (a cold cache, a share; see the walk). Zero: from the start.
  void LookAheadAfter(std::chrono::microseconds slow) { look_ahead_after_ = slow; }
  std::chrono::microseconds look_ahead_after() const { return look_ahead_after_; }
  // From now on a copy below mirror that a pending one replaces is kept at
  // the same place below <versions_parent><versions_name>/<version_name>/:
  // by a hard link made before the new copy is renamed over it, so the copy's
  // name is never empty and the kept version never missing; where the target
  // holds no hard links, the old copy is moved there first. versions_parent
  // (ending with a separator) is opened by its path, as a root. The versions
  // folder is made the service's own (OpenFolder::MakeServiceOwned), and so
  // is the version folder, which the job makes itself: where one of that
  // name exists already, the next second's free name is used. Every folder
  // below it is made private and takes the rights of its namesake in the
  // mirror, and one that is not a folder (a link) is never entered.
  // From now on the job marks mirror (the folder its walk starts in) while
  // it writes: an empty folder of the temporary form, made before its first
  // temporary file and removed when the job ends with none of them left. A
  // walk that finds a marker or a leftover there was preceded by a run that
  // was cut off, and looks for leftovers in every folder; otherwise it spares
  // the unchanged walk that look.
  void MarkWhileWriting(std::shared_ptr<const OpenFolder> mirror);
  // Makes the mark, once, before the job's first temporary file.
  void BeforeWriting();
  void KeepReplacedCopies(std::shared_ptr<const OpenFolder> mirror,
                          std::string versions_parent, std::string versions_name,
                          std::string version_name);

 private:
  struct Pending {
    std::string source;
    std::shared_ptr<const OpenFolder> folder;
    std::string temp;
    std::string name;
    std::uint64_t size;
    OpenCopy open;
    // The new folder the copy lies in under its own name (nothing to rename),
    // or, with places_folder, the new folder this entry renames into place.
    std::shared_ptr<NewFolder> in_new;
    bool places_folder = false;
  };
  // The copies handed to one flush, which runs beside the walk.
  struct Batch {
    std::vector<Pending> copies;
    std::future<void> flushed;
  };
  // Places the batch in flight, then hands the pending copies to a flush of
  // their own, so the walk goes on copying while the disk writes.
  void HandOver();
  // Waits for the batch in flight and places its copies, or reports each as
  // failed when its flush failed.
  void Settle();
  void Drop();
  // Takes a copy or a new folder to be placed after the flush.
  void Queue(Pending entry);
  // Renames the new folder of entry into place, or reports it and removes it
  // when a copy in it is not on the disk.
  void PlaceFolder(const Pending& entry);
  // Empties and removes a new folder that will not be placed.
  void RemoveNewFolder(NewFolder& folder);
  // Places one pending copy, keeping the copy it replaces where asked to.
  void Place(const Pending& copy);
  // The version folder for the mirror folder copies, made as needed.
  std::shared_ptr<const OpenFolder> VersionFolder(const OpenFolder& copies);

  std::string root_;
  std::optional<std::uint64_t> device_;
  CopyFailure failed_;
  std::vector<Pending> pending_;
  std::optional<Batch> in_flight_;
  std::uint64_t pending_bytes_ = 0;
  std::size_t pending_folders_ = 0;
  std::size_t pending_held_ = 0;
  // New folders made and not yet placed.
  std::vector<std::shared_ptr<NewFolder>> new_folders_;
  std::size_t folder_budget_;
  JobCounts* counts_;
  unsigned copy_threads_ = 0;
  std::chrono::microseconds look_ahead_after_{50};
  std::shared_ptr<const OpenFolder> mirror_;
  std::string versions_parent_;
  std::string versions_name_;
  std::string version_name_;
  std::shared_ptr<const OpenFolder> marker_folder_;
  std::string marker_;
  // A temporary file could not be removed: the mark stays.
  bool temps_left_ = false;
  // The version folders last made or opened, from the backup's own version
  // folder down, each with the mirror folder it is for (relative to the
  // mirror). Copies are placed in the order of the walk, so the next one
  // mostly lies in the same folder or a sibling, and only the levels below
  // the shared ones are opened again.
  struct VersionLevel {
    std::string relative;
    std::shared_ptr<const OpenFolder> mirrored;
    std::shared_ptr<const OpenFolder> kept;
  };
  std::vector<VersionLevel> version_levels_;
};

// Creates folder with every missing level above it. False when a level could
// not be made. Throws std::runtime_error("Unable to create directory") for an
// empty folder text, and TargetDiskGone (with a job) when a level would land
// on another disk than the job's target.
bool MakeFolderChain(const std::string& folder);
bool MakeFolderChain(CopyJob& job, const std::string& folder);

// The reason given for an error that carries no text of its own.
extern const std::string_view kUnknownError;

// The reason given for a folder link that is left out.
extern const std::string_view kFolderLinkSkipped;

// The reasons given when the target holds something else (a link, most
// likely) where the mirror has a folder or a file: it is neither written nor
// removed through.
extern const std::string_view kTargetNotAFolder;
extern const std::string_view kTargetNotAFile;

// The reason given to a source name that a target ignoring case takes for
// first, another name of the same folder: "目标不区分大小写,与[<first>]同名,
// 未写入". Nothing is written under it.
std::string SameNameIgnoringCase(const std::string& first);

// The reason given when the source was written to while it was copied.
extern const std::string_view kChangedWhileCopying;

// The reason given when the target's disk went away during the job.
extern const std::string_view kTargetDiskGone;

}  // namespace bv
