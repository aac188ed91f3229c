#include "service/mirror/copy_job.h"

#include <algorithm>
#include <chrono>

#include "platform/fs.h"
#include "platform/text.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/temp_names.h"

namespace bv {

const std::string_view kUnknownError = "未知错误";
const std::string_view kFolderLinkSkipped = "文件夹链接,已跳过";
const std::string_view kTargetNotAFolder = "目标中的同名项不是文件夹(可能是链接),未写入";
const std::string_view kTargetNotAFile = "目标中的同名项不是文件(可能是链接),未写入";
const std::string_view kChangedWhileCopying = "复制期间源文件被修改";
const std::string_view kTargetDiskGone = "目标磁盘已不在,备份中止";

std::string SameNameIgnoringCase(const std::string& first) {
  return "目标不区分大小写,与[" + first + "]同名,未写入";
}

namespace {

// Bounds of a job's pending copies: enough that one flush covers many files,
// few enough that the paths stay small and a flush does not wait long. Each
// folder a pending copy lies in stays open until the copy is placed, so the
// folders count too (PendingFolderBudget).
constexpr std::size_t kMaxPendingFiles = 1024;
constexpr std::uint64_t kMaxPendingBytes = 256 << 20;
// Where copies stay open until placed (OpenCopy), a batch holds at most this
// many: Wine keeps a descriptor in its server for each, and a server started
// on its own may have only 1,024. A flush of each file costs the same in
// smaller batches.
constexpr std::size_t kMaxHeldCopies = 256;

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

}  // namespace

TargetDiskGone::TargetDiskGone() : std::runtime_error(std::string(kTargetDiskGone)) {}

CopyJob::CopyJob(const std::string& target_root, CopyFailure failed, JobCounts* counts)
    : root_(target_root),
      device_(FolderDevice(target_root)),
      failed_(std::move(failed)),
      // Two batches hold their folders at once: one flushing, one filling.
      folder_budget_(std::max<std::size_t>(PendingFolderBudget() / 2, 4)),
      counts_(counts) {}

CopyJob::~CopyJob() {
  Drop();
  // Gone once nothing of the job's is left behind; a run cut off leaves it,
  // and the next backup then looks for leftovers throughout.
  if (marker_folder_ && !marker_.empty()) {
    if (!temps_left_) marker_folder_->RemoveFolder(marker_.c_str());
    ReleaseTempName(marker_);
  }
}

void CopyJob::MarkWhileWriting(std::shared_ptr<const OpenFolder> mirror) {
  marker_folder_ = std::move(mirror);
}

void CopyJob::BeforeWriting() {
  if (!marker_folder_ || !marker_.empty()) return;
  marker_ = NewTempName();
  ClaimTempName(marker_);
  marker_folder_->MakeFolder(marker_.c_str());
}

void CopyJob::CheckNewFolderPlace(const std::string& parent) const {
  if (!device_) return;
  // Where the parent is missing, the target itself tells: once its disk is
  // gone, the mount point leads to a disk that lacks the target or has
  // another.
  auto device = FolderDevice(parent);
  if (!device) device = FolderDevice(root_);
  if (device != device_) throw TargetDiskGone();
}

void CopyJob::CheckNewFolderPlace(const OpenFolder& parent) const {
  if (!device_) return;
  // A held folder stays on its disk even when that disk is detached; the
  // target's path tells whether it still leads there.
  if (parent.Device() != device_ || FolderDevice(root_) != device_)
    throw TargetDiskGone();
}

void CopyJob::Add(const std::string& source, std::shared_ptr<const OpenFolder> folder,
                  std::string temp, std::string name, std::uint64_t size, OpenCopy open,
                  std::shared_ptr<NewFolder> in_new) {
  Queue({source, std::move(folder), std::move(temp), std::move(name), size,
         std::move(open), std::move(in_new)});
}

std::shared_ptr<CopyJob::NewFolder> CopyJob::MakeNewFolder(
    std::shared_ptr<const OpenFolder> parent, const std::string& name, std::string source,
    const std::vector<std::string>& taken) {
  BeforeWriting();
  auto folder = std::make_shared<NewFolder>();
  // A name that exists (a leftover) is never taken over: the next is tried.
  for (int attempt = 0;; ++attempt) {
    folder->temp = NewTempName(taken);
    ClaimTempName(folder->temp);
    if (parent->MakeFolder(folder->temp.c_str())) break;
    const std::string reason = LastSystemErrorText();
    ReleaseTempName(folder->temp);
    if (attempt == 15 || !parent->State(folder->temp.c_str()))
      throw std::runtime_error(reason);
  }
  folder->parent = std::move(parent);
  folder->name = name;
  folder->source = std::move(source);
  new_folders_.push_back(folder);
  return folder;
}

void CopyJob::PlaceNewFolder(std::shared_ptr<NewFolder> folder) {
  Pending entry{folder->source, folder->parent, folder->temp, folder->name, 0, {},
                folder};
  entry.places_folder = true;
  Queue(std::move(entry));
}

void CopyJob::Queue(Pending entry) {
  // A batch whose flush is done is placed at once: its copies become
  // current, and its folders are let go.
  if (in_flight_ && in_flight_->flushed.wait_for(std::chrono::seconds(0)) ==
                        std::future_status::ready) {
    Settle();
  }
  if (pending_.empty() || pending_.back().folder != entry.folder) {
    if (pending_folders_ >= folder_budget_) HandOver();
    ++pending_folders_;
  }
  pending_bytes_ += entry.size;
  if (entry.open.held()) ++pending_held_;
  pending_.push_back(std::move(entry));
  if (pending_.size() >= kMaxPendingFiles || pending_bytes_ >= kMaxPendingBytes ||
      pending_held_ >= kMaxHeldCopies)
    HandOver();
}

void CopyJob::Finish() {
  HandOver();
  Settle();
}

void CopyJob::HandOver() {
  Settle();
  if (pending_.empty()) return;
  std::vector<FolderFile> temps;
  temps.reserve(pending_.size());
  // The batch's vector moves whole, so what temps points into stays put.
  // A new folder's entry waits for its copies' flush; it has none of its own.
  for (const auto& copy : pending_) {
    if (!copy.places_folder) temps.push_back({copy.folder.get(), copy.temp, &copy.open});
  }
  // The batch keeps every folder it names open until it is placed. Where no
  // thread can be had, the flush runs when the batch is settled.
  in_flight_.emplace(Batch{std::move(pending_), std::async([temps = std::move(temps)] {
                             FlushFiles(temps);
                           })});
  pending_.clear();
  pending_bytes_ = 0;
  pending_folders_ = 0;
  pending_held_ = 0;
}

void CopyJob::Settle() {
  if (!in_flight_) return;
  std::string flush_error;
  try {
    in_flight_->flushed.get();
  } catch (const std::exception& e) {
    flush_error = e.what();
  }
  std::vector<Pending> copies = std::move(in_flight_->copies);
  in_flight_.reset();
  for (auto& copy : copies) {
    if (copy.places_folder) {
      PlaceFolder(copy);
      continue;
    }
    try {
      // A copy that may not be on the disk must not look current.
      if (!flush_error.empty()) throw std::runtime_error(flush_error);
      Place(copy);
      copy.open.Close();
      if (copy.in_new) {
        ++copy.in_new->files;
        copy.in_new->bytes += copy.size;
      } else if (counts_ != nullptr) {
        ++counts_->files_copied;
        counts_->bytes_copied += copy.size;
      }
    } catch (const std::exception& e) {
      copy.open.Close();
      if (copy.in_new && copy.in_new->lost.empty()) copy.in_new->lost = e.what();
      if (!copy.folder->RemoveFile(copy.temp.c_str())) temps_left_ = true;
      failed_(copy.source, e.what());
    }
    if (!copy.in_new) ReleaseTempName(copy.temp);
  }
}

void CopyJob::PlaceFolder(const Pending& entry) {
  NewFolder& folder = *entry.in_new;
  if (folder.lost.empty()) {
    try {
      folder.parent->MoveTo(folder.temp.c_str(), *folder.parent, folder.name.c_str());
      if (counts_ != nullptr) {
        counts_->files_copied += folder.files;
        counts_->bytes_copied += folder.bytes;
      }
      ReleaseTempName(folder.temp);
      std::erase(new_folders_, entry.in_new);
      return;
    } catch (const std::exception& e) {
      folder.lost = e.what();
    }
  }
  // The copies in it that did reach the disk are not shown either.
  failed_(folder.source, folder.lost);
  RemoveNewFolder(folder);
}

void CopyJob::RemoveNewFolder(NewFolder& folder) {
  if (!EmptyAndRemoveFolder(*folder.parent, folder.temp.c_str())) temps_left_ = true;
  ReleaseTempName(folder.temp);
  std::erase_if(new_folders_, [&](const auto& held) { return held.get() == &folder; });
}

void CopyJob::Drop() {
  if (in_flight_) {
    // Its temporary files are removed once nothing writes them any more.
    if (in_flight_->flushed.valid()) in_flight_->flushed.wait();
    for (auto& copy : in_flight_->copies) pending_.push_back(std::move(copy));
    in_flight_.reset();
  }
  for (auto& copy : pending_) {
    copy.open.Close();
    if (copy.places_folder) continue;  // removed with the rest below
    if (!copy.folder->RemoveFile(copy.temp.c_str())) temps_left_ = true;
    if (!copy.in_new) ReleaseTempName(copy.temp);
  }
  pending_.clear();
  // New folders not placed: their copies are not all on the disk, or the
  // job was cut off while it filled them.
  while (!new_folders_.empty()) RemoveNewFolder(*new_folders_.back());
  pending_bytes_ = 0;
  pending_folders_ = 0;
  pending_held_ = 0;
}

bool MakeFolderChain(const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(nullptr, WithoutTrailingSeparator(folder));
}

bool MakeFolderChain(CopyJob& job, const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(&job, WithoutTrailingSeparator(folder));
}
}  // namespace bv
