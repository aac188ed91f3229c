#include "service/mirror/file_copy.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/mirror/path_mapping.h"

namespace bv {

const std::string_view kPartialCopySuffix = ".brisvane-partial";
const std::string_view kFolderLinkSkipped = "文件夹链接,已跳过";
const std::string_view kCopyInProgress = "另一个备份任务正在替换此副本";

namespace {

const std::string_view kSeparator(&kPathSeparator, 1);

std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() && FindLastSeparator(path, kSeparator) == path.size() - 1) {
    path.pop_back();
  }
  return path;
}

bool MakeLevels(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return true;
  const std::string parent = WithoutTrailingSeparator(ExtractFolder(path));
  if (parent.size() < path.size() && !MakeLevels(parent)) return false;
  if (CreateFolder(path)) return true;
  // Another job may have made the same level a moment ago; else the last
  // call is the one that failed, so its reason stays for the caller.
  return DirectoryExists(path) || CreateFolder(path);
}

// The temporary files this process is writing. Jobs of overlapping backups
// may replace the same copy at once, and all use the same temporary name: a
// job that took another's file for a leftover of a killed run would delete
// it while it is being written, and the other would then rename a stranger's
// half-written file over the copy.
class TempFileClaims {
 public:
  bool Claim(const std::string& temp) {
    std::lock_guard lock(mutex_);
    return claimed_.insert(temp).second;
  }
  void Release(const std::string& temp) {
    std::lock_guard lock(mutex_);
    claimed_.erase(temp);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

TempFileClaims& Claims() {
  static TempFileClaims claims;
  return claims;
}

// Writes source's copy at target: in place when target is new, else through
// a temporary file renamed over the old copy once it is complete.
void PlaceCopy(const std::string& source, const std::string& target, JobCounts* counts) {
  std::uint64_t size = 0;
  const auto made = [&] {
    if (counts == nullptr) return;
    ++counts->files_copied;
    counts->bytes_copied += size;
  };
  if (CopyToNewFile(source, target, &size) == NewCopy::kDone) return made();
  std::string temp = target;
  temp += kPartialCopySuffix;
  if (!Claims().Claim(temp)) throw std::runtime_error(std::string(kCopyInProgress));
  struct Release {
    const std::string& temp;
    ~Release() { Claims().Release(temp); }
  } release{temp};
  if (CopyToNewFile(source, temp, &size) == NewCopy::kTargetExists) {
    // No job of this process writes it, so a run that was cut off while
    // replacing this very copy left it.
    if (!RemoveFile(temp) ||
        CopyToNewFile(source, temp, &size) == NewCopy::kTargetExists) {
      throw std::runtime_error(LastSystemErrorText());
    }
  }
  try {
    RenameOver(temp, target);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
  made();
}

// Copies what the folder from holds into to; both end with a separator. The
// folder named pass_over (ending with a separator, or empty) is left out.
void CopyFolderContent(std::string& from, std::string& to, const CopyFailure& failed,
                       std::string_view pass_over, bool& clean, JobCounts* counts) {
  const auto from_size = from.size();
  const auto to_size = to.size();
  const bool listed = ListFolder(from, [&](const FolderEntry& entry) {
    if (entry.is_folder && IsDotEntry(entry.name)) return;
    from.resize(from_size);
    from += entry.name;
    to.resize(to_size);
    to += entry.name;
    if (entry.is_folder_link) {
      failed(from, std::string(kFolderLinkSkipped));
      clean = false;
    } else if (entry.is_folder) {
      from += kPathSeparator;
      if (!pass_over.empty() && PathIsWithin(from, pass_over)) return;
      from.pop_back();
      if (!CreateFolder(to)) {
        failed(from, LastSystemErrorText());
        clean = false;
        return;
      }
      from += kPathSeparator;
      to += kPathSeparator;
      CopyFolderContent(from, to, failed, pass_over, clean, counts);
    } else {
      if (counts != nullptr) ++counts->files_examined;
      try {
        PlaceCopy(from, to, counts);
      } catch (const std::exception& e) {
        failed(from, e.what());
        clean = false;
      }
    }
  });
  if (!listed) {
    // Named as the folder, without the separator the walk added.
    const std::string reason = LastSystemErrorText();
    from.resize(from_size - 1);
    failed(from, reason);
    clean = false;
  }
}

// Stamps are whole even seconds with millisecond 0, so comparing the values
// is comparing their "yyyymmddhhmmss" texts. The copy is read only when the
// source has a stamp.
template <typename ReadSource, typename ReadCopy>
bool SameStamps(ReadSource read_source, ReadCopy read_copy) {
  const auto source_stamp = read_source();
  if (!source_stamp) return false;
  const auto copy_stamp = read_copy();
  return copy_stamp && *copy_stamp == *source_stamp;
}

}  // namespace

DateTime GetFileDateTime(const std::string& path) {
  const auto stamp = ReadFileStamp(path);
  if (!stamp) throw std::runtime_error("Cannot read the last-write time of " + path);
  return *stamp;
}

bool SameFileStamp(const std::string& source, const std::string& copy) {
  return SameStamps([&] { return ReadFileStamp(source); },
                    [&] { return ReadFileStamp(copy); });
}

bool SameFileStamp(const OpenFolder& source_folder, const OpenFolder& copy_folder,
                   const FolderEntry& entry) {
  return SameStamps(
      [&] { return entry.stamp ? entry.stamp : source_folder.FileStamp(entry.name); },
      [&] { return copy_folder.FileStamp(entry.name); });
}

bool MakeFolderChain(const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(WithoutTrailingSeparator(folder));
}

bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts) {
  const std::string folder = ExtractFolder(target);
  if (!DirectoryExists(folder)) MakeFolderChain(folder);
  PlaceCopy(source, target, counts);
  return true;
}

bool CopyDirectoryTree(const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over,
                       JobCounts* counts) {
  if (!CreateFolder(to)) {
    failed(from, LastSystemErrorText());
    return false;
  }
  std::string from_folder = from + kPathSeparator;
  std::string to_folder = to + kPathSeparator;
  bool clean = true;
  CopyFolderContent(from_folder, to_folder, failed, pass_over, clean, counts);
  return clean;
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace bv
