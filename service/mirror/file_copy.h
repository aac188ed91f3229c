// Deciding whether a file changed since it was copied, and copying single
// files and whole folders into the backup. Nothing here keeps state or writes
// the log; several job threads call these at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// Creates folder with every missing level above it. False when a level could
// not be made. Throws std::runtime_error("Unable to create directory") for an
// empty folder text.
bool MakeFolderChain(const std::string& folder);

// Copies source to target, creating target's folder chain first when it is
// missing. A target that exists is replaced through a temporary file beside it
// (target + kPartialCopySuffix) renamed over it once complete, so a copy
// cut off halfway leaves the previous copy whole; a temporary file that a
// killed run left there is removed first. A read-only or hidden target is
// replaced all the same, and the new copy has the source's attributes. Throws
// std::runtime_error with the system's reason when the file was not copied.
// Returns true. With counts, a copy made adds to files_copied and
// bytes_copied.
bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts = nullptr);

// The name ending of CopyOneFile's temporary files.
extern const std::string_view kPartialCopySuffix;

// Called with the source path of whatever could not be copied, and why.
using CopyFailure =
    std::function<void(const std::string& path, const std::string& reason)>;

// The reason given for a folder link that is left out.
extern const std::string_view kFolderLinkSkipped;

// The reason given when another job of this process is replacing the same
// copy at that moment; that job's copy comes from the same source.
extern const std::string_view kCopyInProgress;

// Copies the folder from, with everything it holds, so that it becomes the
// folder to, which does not exist yet; its parent does. Neither ends with a
// separator. Files keep their last-write times. Folder links are neither
// followed nor copied: each is reported to failed with kFolderLinkSkipped.
// Every file or folder that cannot be copied is reported to failed and the
// copy goes on (a folder that cannot be made or listed is reported once, for
// all it holds). The folder pass_over (ending with a separator) is left out
// with all it holds: the backup's own folder, when it lies inside the source.
// True when nothing was reported. With counts, each file it tries adds to
// files_examined, and each copy made to files_copied and bytes_copied.
bool CopyDirectoryTree(const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over = {},
                       JobCounts* counts = nullptr);

// True for the "." and ".." entries of a folder listing.
bool IsDotEntry(const char* name);

}  // namespace bv
