#include "service/mirror/file_copy.h"

#include <cstdio>
#include <cstring>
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
const std::string_view kChangedWhileCopying = "复制期间源文件被修改";
const std::string_view kVersionsSuffix = ".versions";
const std::string_view kTargetDiskGone = "目标磁盘已不在,备份中止";

namespace {

const std::string_view kSeparator(&kPathSeparator, 1);

std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() && FindLastSeparator(path, kSeparator) == path.size() - 1) {
    path.pop_back();
  }
  return path;
}

// Bounds of a job's pending copies: enough that one flush covers many files,
// few enough that the paths stay small and a flush does not wait long.
constexpr std::size_t kMaxPendingFiles = 1024;
constexpr std::uint64_t kMaxPendingBytes = 256 << 20;

std::string TempName(const std::string& target) {
  std::string temp = target;
  temp += kPartialCopySuffix;
  return temp;
}

bool MakeLevels(CopyJob* job, const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return true;
  const std::string parent = WithoutTrailingSeparator(ExtractFolder(path));
  if (parent.size() < path.size() && !MakeLevels(job, parent)) return false;
  if (job != nullptr) job->CheckNewFolderPlace(parent.empty() ? path : parent);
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

// Writes source's copy to target's temporary file and hands it to the job,
// which renames it over target once it is on the disk.
void PlaceCopy(CopyJob& job, const std::string& source, const std::string& target) {
  const std::string temp = TempName(target);
  if (!Claims().Claim(temp)) throw std::runtime_error(std::string(kCopyInProgress));
  try {
    std::uint64_t size = 0;
    NewCopy done = CopyToNewFile(source, temp, &size);
    if (done == NewCopy::kTargetExists) {
      // No job of this process writes it, so a run that was cut off while
      // copying this very file left it.
      if (!RemoveFile(temp) ||
          (done = CopyToNewFile(source, temp, &size)) == NewCopy::kTargetExists) {
        throw std::runtime_error(LastSystemErrorText());
      }
    }
    if (done == NewCopy::kSourceChanged) {
      throw std::runtime_error(std::string(kChangedWhileCopying));
    }
    // The claim stays with the pending copy until it is renamed.
    job.Add(source, target, size);
  } catch (...) {
    Claims().Release(temp);
    throw;
  }
}

// Copies what the folder from holds into to; both end with a separator. The
// folder named pass_over (ending with a separator, or empty) is left out.
void CopyFolderContent(CopyJob& job, std::string& from, std::string& to,
                       const CopyFailure& failed, std::string_view pass_over,
                       bool& clean) {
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
      job.CheckNewFolderPlace(to.substr(0, to_size));
      if (!CreateFolder(to)) {
        failed(from, LastSystemErrorText());
        clean = false;
        return;
      }
      from += kPathSeparator;
      to += kPathSeparator;
      CopyFolderContent(job, from, to, failed, pass_over, clean);
    } else {
      if (job.counts() != nullptr) ++job.counts()->files_examined;
      try {
        PlaceCopy(job, from, to);
      } catch (const TargetDiskGone&) {
        throw;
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

TargetDiskGone::TargetDiskGone() : std::runtime_error(std::string(kTargetDiskGone)) {}

CopyJob::CopyJob(const std::string& target_root, CopyFailure failed, JobCounts* counts)
    : root_(target_root),
      device_(FolderDevice(target_root)),
      failed_(std::move(failed)),
      counts_(counts) {}

CopyJob::~CopyJob() { Drop(); }

void CopyJob::CheckNewFolderPlace(const std::string& parent) const {
  if (!device_) return;
  // Where the parent is missing, the target itself tells: once its disk is
  // gone, the mount point leads to a disk that lacks the target or has
  // another.
  auto device = FolderDevice(parent);
  if (!device) device = FolderDevice(root_);
  if (device != device_) throw TargetDiskGone();
}

void CopyJob::Add(const std::string& source, const std::string& target,
                  std::uint64_t size) {
  pending_.push_back({source, target, size});
  pending_bytes_ += size;
  if (pending_.size() >= kMaxPendingFiles || pending_bytes_ >= kMaxPendingBytes) Finish();
}

void CopyJob::Finish() {
  if (pending_.empty()) return;
  std::vector<std::string> temps;
  temps.reserve(pending_.size());
  for (const auto& copy : pending_) temps.push_back(TempName(copy.target));
  std::string flush_error;
  try {
    FlushFiles(temps);
  } catch (const std::exception& e) {
    flush_error = e.what();
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    try {
      // A copy that may not be on the disk must not look current.
      if (!flush_error.empty()) throw std::runtime_error(flush_error);
      Place(temps[i], pending_[i].target);
      if (counts_ != nullptr) {
        ++counts_->files_copied;
        counts_->bytes_copied += pending_[i].size;
      }
    } catch (const std::exception& e) {
      RemoveFile(temps[i]);
      failed_(pending_[i].source, e.what());
    }
    Claims().Release(temps[i]);
  }
  pending_.clear();
  pending_bytes_ = 0;
}

void CopyJob::KeepReplacedCopies(std::string mirror_root, std::string versions) {
  mirror_root_ = std::move(mirror_root);
  versions_ = std::move(versions);
}

void CopyJob::Place(const std::string& temp, const std::string& target) {
  if (versions_.empty() || target.compare(0, mirror_root_.size(), mirror_root_) != 0 ||
      !FileExists(target)) {
    RenameOver(temp, target);
    return;
  }
  const std::string kept = versions_ + target.substr(mirror_root_.size());
  if (!MakeFolderChain(*this, ExtractFolder(kept))) {
    throw std::runtime_error(LastSystemErrorText());
  }
  // Two backups that started within one second share a version folder; the
  // later one keeps its copy beside the earlier one's, numbered.
  for (int n = 1; n < 100; ++n) {
    const std::string name = n == 1 ? kept : kept + "." + std::to_string(n);
    switch (LinkFile(target, name)) {
      case NewLink::kDone:
        RenameOver(temp, target, name);
        return;
      case NewLink::kUnsupported:
        if (FileExists(name)) continue;
        // Without hard links the copy's name is empty for a moment, but the
        // old copy is always somewhere.
        RenameOver(target, name);
        RenameOver(temp, target);
        return;
      case NewLink::kExists:
        continue;
      case NewLink::kFailed:
        throw std::runtime_error(LastSystemErrorText());
    }
  }
  throw std::runtime_error(LastSystemErrorText());
}

void CopyJob::Drop() {
  for (const auto& copy : pending_) {
    const std::string temp = TempName(copy.target);
    RemoveFile(temp);
    Claims().Release(temp);
  }
  pending_.clear();
  pending_bytes_ = 0;
}

std::string VersionFolderName(const DateTime& start) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d", start.year,
                start.month, start.day, start.hour, start.minute, start.second);
  return name;
}

namespace {

std::optional<DateTime> ParseVersionFolderName(const char* name) {
  DateTime t;
  char end = 0;
  if (std::strlen(name) != 19 ||
      std::sscanf(name, "%4d-%2d-%2d %2d-%2d-%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &end) != 6 ||
      VersionFolderName(t) != name || !IsValidDate(t.year, t.month, t.day)) {
    return std::nullopt;
  }
  return t;
}

// True when more than days whole days lie between from and to.
bool OlderThan(const DateTime& from, const DateTime& to, int days) {
  const long long whole = DaysBetween(from, to);
  if (whole != days) return whole > days;
  const auto time_of_day = [](const DateTime& t) {
    return (t.hour * 60 + t.minute) * 60 + t.second;
  };
  return time_of_day(to) > time_of_day(from);
}

// Removes folder (ending with a separator) and all it holds without following
// links. On failure, reason holds the first failure's reason.
bool RemoveTree(std::string& folder, std::string& reason) {
  const auto size = folder.size();
  bool ok = true;
  const auto fail = [&] {
    if (ok) reason = LastSystemErrorText();
    ok = false;
  };
  if (!ListFolder(folder, [&](const FolderEntry& entry) {
        if (entry.is_folder && IsDotEntry(entry.name)) return;
        folder.resize(size);
        folder += entry.name;
        if (entry.is_folder_link) {
          if (!RemoveFile(folder) && !RemoveFolder(folder)) fail();
        } else if (entry.is_folder) {
          folder += kPathSeparator;
          std::string inner;
          if (!RemoveTree(folder, inner) && ok) {
            reason = inner;
            ok = false;
          }
        } else if (!RemoveFile(folder)) {
          fail();
        }
      })) {
    fail();
  }
  folder.resize(size);
  if (!RemoveFolder(WithoutTrailingSeparator(folder))) fail();
  return ok;
}

}  // namespace

void RemoveOldVersions(const std::string& versions_root, const DateTime& now,
                       int keep_days,
                       const std::function<void(const std::string&)>& removed,
                       const CopyFailure& failed) {
  std::vector<std::string> old;
  ListFolder(versions_root, [&](const FolderEntry& entry) {
    if (!entry.is_folder || entry.is_folder_link) return;
    const auto made = ParseVersionFolderName(entry.name);
    if (made && OlderThan(*made, now, keep_days))
      old.push_back(versions_root + entry.name);
  });
  for (auto& folder : old) {
    std::string path = folder + kPathSeparator;
    std::string reason;
    if (RemoveTree(path, reason)) {
      removed(folder);
    } else {
      failed(folder, reason);
    }
  }
}

bool MakeFolderChain(const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(nullptr, WithoutTrailingSeparator(folder));
}

bool MakeFolderChain(CopyJob& job, const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(&job, WithoutTrailingSeparator(folder));
}

bool CopyOneFile(CopyJob& job, const std::string& source, const std::string& target) {
  const std::string folder = ExtractFolder(target);
  if (!DirectoryExists(folder)) MakeFolderChain(job, folder);
  PlaceCopy(job, source, target);
  return true;
}

bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts) {
  std::string failure;
  {
    CopyJob job(
        ExtractFolder(target),
        [&](const std::string&, const std::string& reason) { failure = reason; }, counts);
    CopyOneFile(job, source, target);
    job.Finish();
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  return true;
}

bool CopyDirectoryTree(CopyJob& job, const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over) {
  job.CheckNewFolderPlace(WithoutTrailingSeparator(ExtractFolder(to)));
  if (!CreateFolder(to)) {
    failed(from, LastSystemErrorText());
    return false;
  }
  std::string from_folder = from + kPathSeparator;
  std::string to_folder = to + kPathSeparator;
  bool clean = true;
  CopyFolderContent(job, from_folder, to_folder, failed, pass_over, clean);
  return clean;
}

bool CopyDirectoryTree(const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over,
                       JobCounts* counts) {
  bool clean = true;
  CopyJob job(
      ExtractFolder(to),
      [&](const std::string& path, const std::string& reason) {
        failed(path, reason);
        clean = false;
      },
      counts);
  clean = CopyDirectoryTree(job, from, to, failed, pass_over) && clean;
  job.Finish();
  return clean;
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace bv
