#include "service/mirror/file_copy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

const std::string_view kTempPrefix = "~brisvane-partial-";
const std::string_view kUnknownError = "未知错误";
const std::string_view kFolderLinkSkipped = "文件夹链接,已跳过";
const std::string_view kTargetNotAFolder = "目标中的同名项不是文件夹(可能是链接),未写入";
const std::string_view kTargetNotAFile = "目标中的同名项不是文件(可能是链接),未写入";
const std::string_view kChangedWhileCopying = "复制期间源文件被修改";
const std::string_view kVersionsSuffix = ".versions";
const std::string_view kTargetDiskGone = "目标磁盘已不在,备份中止";

namespace {

const std::string_view kSeparator(&kPathSeparator, 1);

// The last name of a path without a trailing separator.
std::string LastName(const std::string& path) {
  return path.substr(ExtractFolder(path).size());
}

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

// Levels of version folders held open between copies (see VersionLevel).
constexpr std::size_t kHeldVersionLevels = 4;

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
// may walk the same target folder at once: a job must not take another's
// temporary file for a leftover of a killed run and delete it while it is
// being written.
class TempFileClaims {
 public:
  void Claim(const std::string& temp) {
    std::lock_guard lock(mutex_);
    claimed_.insert(temp);
  }
  bool Claimed(const std::string& temp) {
    std::lock_guard lock(mutex_);
    return claimed_.count(temp) != 0;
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

// Removes the subfolder name of parent with the files and links it holds,
// never what a link leads to: a folder of the service's own that is not to
// be placed, or a leftover of one. A subfolder in it is left, and then so is
// the folder. False when the folder is still there.
bool EmptyAndRemoveFolder(const OpenFolder& parent, const char* name) {
  {
    const OpenFolder folder(parent, name);
    std::vector<std::string> files;
    folder.List([&](const FolderEntry& entry) {
      if (!entry.is_folder || entry.is_folder_link) files.emplace_back(entry.name);
    });
    for (const auto& file : files) folder.RemoveFile(file.c_str());
  }
  return parent.RemoveFolder(name);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

// A name that a target ignoring case could take for a temporary name.
bool LooksLikeTempName(std::string_view name) {
  return name.size() == kTempPrefix.size() + 16 && IsTempName(AsciiLowered(name));
}

}  // namespace

bool IsTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 16 ||
      name.substr(0, kTempPrefix.size()) != kTempPrefix)
    return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string NewTempName(const std::vector<std::string>& taken) {
  // Counted from a start that differs from run to run, so that a leftover of
  // an earlier run is seldom met (and then skipped, as it exists).
  static std::atomic<std::uint64_t> next{
      static_cast<std::uint64_t>(
          std::chrono::system_clock::now().time_since_epoch().count()) *
      0x9E3779B97F4A7C15ull};
  for (;;) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(next++));
    std::string name(kTempPrefix);
    name += digits;
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
}

std::int64_t TimeGrainOf(const std::optional<FileState>& folder) {
  constexpr std::int64_t kTwoSeconds = 2'000'000'000;
  if (!folder) return kTwoSeconds;
  const std::int32_t ns = folder->written.nanoseconds;
  if (ns == 0) return kTwoSeconds;
  std::int64_t grain = 1;
  for (const std::int64_t g : {100, 1'000, 1'000'000, 10'000'000}) {
    if (ns % g == 0) grain = g;
  }
  return grain;
}

bool IsCopyCurrent(const FileState& source, const FileState& copy, std::int64_t grain) {
  if (source.kind != FileState::Kind::kFile || copy.kind != FileState::Kind::kFile ||
      !source.readable || !copy.readable || source.size != copy.size) {
    return false;
  }
  if (source.written == copy.written) return true;
  // Seconds first, so that times centuries apart never overflow.
  const std::int64_t seconds = copy.written.seconds - source.written.seconds;
  if (seconds < -2 || seconds > 2) return false;
  const std::int64_t apart =
      seconds * 1'000'000'000 + (copy.written.nanoseconds - source.written.nanoseconds);
  const std::int64_t distance = apart < 0 ? -apart : apart;
  for (const std::int64_t g :
       {100LL, 1'000LL, 1'000'000LL, 10'000'000LL, 1'000'000'000LL, 2'000'000'000LL}) {
    if (g > grain) break;
    const bool multiple = g <= 1'000'000'000 ? copy.written.nanoseconds % g == 0
                                             : copy.written.nanoseconds == 0 &&
                                                   copy.written.seconds % 2 == 0;
    if (multiple && distance < g) return true;
  }
  return false;
}

namespace {

// The state of the file at path, with its folder held as a root.
std::optional<FileState> StateOfPath(const std::string& path, std::int64_t* grain) {
  const std::string folder = ExtractFolder(path);
  const OpenFolder open(folder.empty() ? std::string(".") + kPathSeparator : folder);
  if (grain != nullptr) *grain = TimeGrainOf(open.State("."));
  return open.State(path.substr(folder.size()).c_str());
}

}  // namespace

DateTime GetFileDateTime(const std::string& path) {
  const auto stamp = ReadFileStamp(path);
  if (!stamp) throw std::runtime_error("Cannot read the last-write time of " + path);
  return *stamp;
}

bool SameFileStamp(const std::string& source, const std::string& copy) {
  const auto source_state = StateOfPath(source, nullptr);
  if (!source_state) return false;
  std::int64_t grain = 0;
  const auto copy_state = StateOfPath(copy, &grain);
  return copy_state && IsCopyCurrent(*source_state, *copy_state, grain);
}

std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() && FindLastSeparator(path, kSeparator) == path.size() - 1) {
    path.pop_back();
  }
  return path;
}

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
    Claims().Release(marker_);
  }
}

void CopyJob::MarkWhileWriting(std::shared_ptr<const OpenFolder> mirror) {
  marker_folder_ = std::move(mirror);
}

void CopyJob::BeforeWriting() {
  if (!marker_folder_ || !marker_.empty()) return;
  marker_ = NewTempName();
  Claims().Claim(marker_);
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
    Claims().Claim(folder->temp);
    if (parent->MakeFolder(folder->temp.c_str())) break;
    const std::string reason = LastSystemErrorText();
    Claims().Release(folder->temp);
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
    if (!copy.in_new) Claims().Release(copy.temp);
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
      Claims().Release(folder.temp);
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
  Claims().Release(folder.temp);
  std::erase_if(new_folders_, [&](const auto& held) { return held.get() == &folder; });
}

void CopyJob::KeepReplacedCopies(std::shared_ptr<const OpenFolder> mirror,
                                 std::string versions_parent, std::string versions_name,
                                 std::string version_name) {
  mirror_ = std::move(mirror);
  versions_parent_ = std::move(versions_parent);
  versions_name_ = std::move(versions_name);
  version_name_ = std::move(version_name);
  version_levels_.clear();
}

namespace {

// The subfolder name of parent, made private and given the rights of
// rights_from when missing. Throws with the reason when it cannot be had, or
// kTargetNotAFolder when something else (a link) is there.
std::shared_ptr<const OpenFolder> Subfolder(const CopyJob& job, const OpenFolder& parent,
                                            const char* name,
                                            const OpenFolder& rights_from) {
  bool made = false;
  if (!parent.State(name)) {
    job.CheckNewFolderPlace(parent);
    made = parent.MakeFolder(name);
    // Another job may have made it a moment ago.
    if (!made && !parent.State(name)) throw std::runtime_error(LastSystemErrorText());
  }
  const auto state = parent.State(name);
  if (!state || state->kind != FileState::Kind::kFolder) {
    throw std::runtime_error(std::string(kTargetNotAFolder));
  }
  auto folder = std::make_shared<const OpenFolder>(parent, name);
  if (!folder->ok()) throw std::runtime_error(folder->Error());
  if (made) folder->TakeRights(rights_from);
  return folder;
}

}  // namespace

std::shared_ptr<const OpenFolder> CopyJob::VersionFolder(const OpenFolder& copies) {
  const std::string relative = copies.Path().substr(mirror_->Path().size());
  if (version_levels_.empty()) {
    const OpenFolder parent(versions_parent_);
    if (!parent.ok()) throw std::runtime_error(parent.Error());
    const auto versions = Subfolder(*this, parent, versions_name_.c_str(), *mirror_);
    version_levels_.push_back(
        {"", mirror_, Subfolder(*this, *versions, version_name_.c_str(), *mirror_)});
  }
  // Back up to the deepest level that leads to this folder; the first
  // always does.
  const auto leads_here = [&relative](const std::string& level) {
    return relative.compare(0, level.size(), level) == 0;
  };
  while (!leads_here(version_levels_.back().relative)) version_levels_.pop_back();
  for (std::size_t at = version_levels_.back().relative.size(); at < relative.size();) {
    const std::size_t end = relative.find(kPathSeparator, at);
    const std::string name = relative.substr(at, end - at);
    at = end == std::string::npos ? relative.size() : end + 1;
    if (name.empty()) continue;
    const VersionLevel& above = version_levels_.back();
    auto mirrored = std::make_shared<const OpenFolder>(*above.mirrored, name.c_str());
    auto kept = Subfolder(*this, *above.kept, name.c_str(), *mirrored);
    // A deep tree holds only the last levels open, and the first, as the walk
    // does.
    if (version_levels_.size() > kHeldVersionLevels) {
      version_levels_.erase(version_levels_.begin() + 1);
    }
    version_levels_.push_back(
        {relative.substr(0, at), std::move(mirrored), std::move(kept)});
  }
  return version_levels_.back().kept;
}

void CopyJob::Place(const Pending& copy) {
  // Written under its own name into a folder that is placed whole.
  if (copy.in_new) return;
  const OpenFolder& folder = *copy.folder;
  const char* name = copy.name.c_str();
  const auto replaced =
      mirror_ != nullptr &&
              folder.Path().compare(0, mirror_->Path().size(), mirror_->Path()) == 0
          ? folder.State(name)
          : std::nullopt;
  if (!replaced || (replaced->kind != FileState::Kind::kFile &&
                    replaced->kind != FileState::Kind::kLink)) {
    folder.Rename(copy.temp.c_str(), name, nullptr, nullptr, &copy.open);
    return;
  }
  const auto kept = VersionFolder(folder);
  // Two backups that started within one second share a version folder; the
  // later one keeps its copy beside the earlier one's, numbered.
  for (int n = 1; n < 100; ++n) {
    const std::string kept_name =
        n == 1 ? copy.name : copy.name + "." + std::to_string(n);
    switch (folder.Link(name, *kept, kept_name.c_str())) {
      case NewLink::kDone:
        folder.Rename(copy.temp.c_str(), name, kept.get(), kept_name.c_str(), &copy.open);
        return;
      case NewLink::kUnsupported:
        if (kept->State(kept_name.c_str())) continue;
        // Without hard links the copy's name is empty for a moment, but the
        // old copy is always somewhere.
        folder.MoveTo(name, *kept, kept_name.c_str());
        folder.Rename(copy.temp.c_str(), name, nullptr, nullptr, &copy.open);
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
    if (!copy.in_new) Claims().Release(copy.temp);
  }
  pending_.clear();
  // New folders not placed: their copies are not all on the disk, or the
  // job was cut off while it filled them.
  while (!new_folders_.empty()) RemoveNewFolder(*new_folders_.back());
  pending_bytes_ = 0;
  pending_folders_ = 0;
  pending_held_ = 0;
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

// Removes the subfolder name of parent and all it holds, relative to held
// folders, level by level on the heap, as systemd's rm_rf_children does: a
// subfolder is entered only by an open that refuses links, so one swapped for
// a link while the removal runs is removed as the link it is, and nothing it
// leads to is touched. On failure, reason holds the first failure's reason.
bool RemoveTree(const OpenFolder& parent, const std::string& name, std::string& reason) {
  struct Level {
    std::unique_ptr<OpenFolder> folder;
    std::string name;
    std::vector<std::string> subfolders;
  };
  bool ok = true;
  const auto fail = [&](const std::string& why) {
    if (ok) reason = why;
    ok = false;
  };
  std::vector<Level> levels;
  // Opens name in folder and lists it, removing everything but subfolders.
  const auto enter = [&](const OpenFolder& folder, const std::string& entered) {
    auto open = std::make_unique<OpenFolder>(folder, entered.c_str());
    if (!open->ok()) {
      // A link (or file) where the folder was: it goes as itself.
      const auto state = folder.State(entered.c_str());
      if (state && state->kind != FileState::Kind::kFolder) {
        if (!folder.RemoveFile(entered.c_str())) fail(LastSystemErrorText());
      } else {
        fail(open->Error());
      }
      return;
    }
    Level level{std::move(open), entered, {}};
    const bool listed = level.folder->List([&](const FolderEntry& entry) {
      if (entry.is_folder && IsDotEntry(entry.name)) return;
      if (entry.is_folder && !entry.is_folder_link) {
        level.subfolders.emplace_back(entry.name);
      } else if (!level.folder->RemoveFile(entry.name)) {
        fail(LastSystemErrorText());
      }
    });
    if (!listed) fail(LastSystemErrorText());
    levels.push_back(std::move(level));
  };
  enter(parent, name);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (!top.subfolders.empty()) {
      const std::string next = std::move(top.subfolders.back());
      top.subfolders.pop_back();
      enter(*top.folder, next);
      continue;
    }
    const std::string done = top.name;
    levels.pop_back();
    const OpenFolder& above = levels.empty() ? parent : *levels.back().folder;
    if (!above.RemoveFolder(done.c_str())) fail(LastSystemErrorText());
  }
  return ok;
}

}  // namespace

std::vector<std::string> OldVersionFolders(const std::vector<std::string>& names,
                                           const DateTime& now, int keep_days,
                                           std::vector<std::string>& dated_ahead) {
  // The names sort as their times do, so the newest is the greatest.
  const std::string* newest = nullptr;
  const std::string now_name = VersionFolderName(now);
  for (const auto& name : names) {
    if (ParseVersionFolderName(name.c_str()) && (newest == nullptr || name > *newest)) {
      newest = &name;
    }
  }
  std::vector<std::string> old;
  for (const auto& name : names) {
    const auto made = ParseVersionFolderName(name.c_str());
    if (!made || &name == newest) continue;
    if (name > now_name) {
      dated_ahead.push_back(name);
    } else if (OlderThan(*made, now, keep_days)) {
      old.push_back(name);
    }
  }
  if (newest != nullptr && *newest > now_name) dated_ahead.push_back(*newest);
  return old;
}

void RemoveOldVersions(const std::string& versions_root, const DateTime& now,
                       int keep_days,
                       const std::function<void(const std::string&)>& removed,
                       const CopyFailure& failed,
                       const std::function<void(const std::string&)>& dated_ahead) {
  const std::string root = WithoutTrailingSeparator(versions_root);
  const OpenFolder parent(ExtractFolder(root));
  const std::string name = LastName(root);
  const auto state = parent.State(name.c_str());
  if (!state) return;  // no copy was ever kept
  if (state->kind != FileState::Kind::kFolder) {
    failed(root, std::string(kTargetNotAFolder));
    return;
  }
  const OpenFolder versions(parent, name.c_str());
  if (!versions.ok()) {
    failed(root, versions.Error());
    return;
  }
  std::vector<std::string> names;
  versions.List([&](const FolderEntry& entry) {
    if (entry.is_folder && !entry.is_folder_link) names.emplace_back(entry.name);
  });
  std::vector<std::string> ahead;
  for (const auto& folder : OldVersionFolders(names, now, keep_days, ahead)) {
    std::string reason;
    if (RemoveTree(versions, folder, reason)) {
      removed(versions.Path() + folder);
    } else {
      failed(versions.Path() + folder, reason);
    }
  }
  for (const auto& folder : ahead) dated_ahead(versions.Path() + folder);
}

bool MakeFolderChain(const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(nullptr, WithoutTrailingSeparator(folder));
}

bool MakeFolderChain(CopyJob& job, const std::string& folder) {
  if (folder.empty()) throw std::runtime_error("Unable to create directory");
  return MakeLevels(&job, WithoutTrailingSeparator(folder));
}

namespace {

// Writes the copy of the file or link name of source to a fresh temporary
// name in copies and hands it to the job, which renames it over name once it
// is on the disk. taken: the source folder's names of the temporary form.
void PlaceCopy(CopyJob& job, const OpenFolder& source, const char* name,
               const std::shared_ptr<const OpenFolder>& copies, const char* copy_name,
               const std::string& source_path, bool is_link,
               const std::vector<std::string>& taken,
               const std::shared_ptr<CopyJob::NewFolder>& in_new = nullptr) {
  if (in_new) {
    // Nobody sees the folder before it is placed whole: the copy is written
    // under its own name. It exists already only where the target ignores
    // case and another source name differs from it in case alone.
    std::uint64_t size = 0;
    OpenCopy open;
    const NewCopy done =
        is_link ? copies->CopyLinkFrom(source, name, copy_name)
                : copies->CopyFileFrom(source, name, copy_name, &size, &open);
    if (done == NewCopy::kSourceChanged) {
      throw std::runtime_error(std::string(kChangedWhileCopying));
    }
    if (done == NewCopy::kTargetExists) throw std::runtime_error(LastSystemErrorText());
    job.Add(source_path, copies, copy_name, copy_name, size, std::move(open), in_new);
    return;
  }
  // A name that exists (a leftover, or a stranger's file of that form) is
  // never overwritten: the next name is tried.
  job.BeforeWriting();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = NewTempName(taken);
    Claims().Claim(temp);
    try {
      std::uint64_t size = 0;
      OpenCopy open;
      const NewCopy done =
          is_link ? copies->CopyLinkFrom(source, name, temp.c_str())
                  : copies->CopyFileFrom(source, name, temp.c_str(), &size, &open);
      if (done == NewCopy::kSourceChanged) {
        throw std::runtime_error(std::string(kChangedWhileCopying));
      }
      if (done == NewCopy::kDone) {
        // The claim stays with the pending copy until it is renamed.
        job.Add(source_path, copies, std::move(temp), copy_name, size, std::move(open));
        return;
      }
      Claims().Release(temp);
    } catch (...) {
      Claims().Release(temp);
      throw;
    }
  }
  throw std::runtime_error(LastSystemErrorText());
}

// One source folder of a walk and its copies' folder, with the source's
// listing, read whole before any of it is copied.
struct Frame {
  std::shared_ptr<const OpenFolder> source;
  std::shared_ptr<const OpenFolder> copies;
  // copies was made by this walk: nothing in it to compare with.
  bool fresh = false;
  // copies is a new folder filled under a temporary name, placed whole.
  std::shared_ptr<CopyJob::NewFolder> new_folder;
  struct Entry {
    std::size_t name;  // where the name starts in names
    bool is_folder;
    bool is_folder_link;
    bool is_link;
    std::optional<FileState> state;
  };
  std::string names;
  std::vector<Entry> entries;
  std::size_t next = 0;
  // The source's names of the temporary form, lowercased: never given to a
  // temporary file here, never removed as leftovers.
  std::vector<std::string> taken;

  const char* Name(const Entry& entry) const { return names.data() + entry.name; }

  // Reads the source's listing. False, LastSystemErrorText saying why, when
  // it cannot be read.
  bool List() {
    return source->List([&](const FolderEntry& entry) {
      if (entry.is_folder && IsDotEntry(entry.name)) return;
      entries.push_back({names.size(), entry.is_folder, entry.is_folder_link,
                         entry.is_link, entry.state});
      names.append(entry.name, std::strlen(entry.name) + 1);
      if (entry.name[0] == '~' && LooksLikeTempName(entry.name)) {
        taken.push_back(AsciiLowered(entry.name));
      }
    });
  }

  // Removes what runs that were cut off left in copies: entries of the
  // temporary form that are no source name and that no job is writing (a
  // run's marker is an empty folder of that form). True when there was any.
  bool RemoveLeftovers() const {
    std::vector<std::pair<std::string, bool>> leftovers;
    copies->List([&](const FolderEntry& entry) {
      if (entry.name[0] != '~' || !IsTempName(entry.name)) return;
      if (std::find(taken.begin(), taken.end(), entry.name) != taken.end()) return;
      leftovers.emplace_back(entry.name, entry.is_folder && !entry.is_folder_link);
    });
    bool found = false;
    for (const auto& [name, is_folder] : leftovers) {
      if (Claims().Claimed(name)) continue;
      found = true;
      if (is_folder) {
        // A marker, or a new folder that was never placed.
        EmptyAndRemoveFolder(*copies, name.c_str());
      } else {
        copies->RemoveFile(name.c_str());
      }
    }
    return found;
  }
};

// How many levels of a walk stay held open; each holds two descriptors.
constexpr std::size_t kHeldLevels = 8;

class Walk {
 public:
  Walk(CopyJob& job, std::int64_t grain, const CopyFailure& failed,
       const std::vector<std::string>& pass_over, std::string* current_file)
      : job_(job),
        grain_(grain),
        failed_(failed),
        pass_over_(pass_over),
        current_file_(current_file) {}

  bool Run(std::shared_ptr<const OpenFolder> source,
           std::shared_ptr<const OpenFolder> copies, bool fresh) {
    Frame root;
    root.source = std::move(source);
    root.copies = std::move(copies);
    root.fresh = fresh;
    if (!root.source->ok() || !root.List()) {
      // Named as the job's start line names its source folder.
      Fail(root.source->Path(),
           root.source->ok() ? LastSystemErrorText() : root.source->Error());
      return clean_;
    }
    // The folder the walk starts in tells whether a run was cut off: its
    // marker, or a leftover, is there. Only then is every folder looked at.
    sweep_ = !fresh && root.RemoveLeftovers();
    frames_.push_back(std::move(root));
    // The depth of the tree lives in frames_, on the heap.
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.entries.size()) {
        Leave();
        continue;
      }
      const Frame::Entry& entry = frame.entries[frame.next++];
      const char* name = frame.Name(entry);
      const std::string path = frame.source->Path() + name;
      if (entry.is_folder_link) {
        // Walking it could run in a circle or leave the source tree.
        Fail(path, std::string(kFolderLinkSkipped));
      } else if (entry.is_folder) {
        Enter(frame, name, path);
      } else {
        Copy(frame, entry, name, path);
      }
    }
    return clean_;
  }

 private:
  void Fail(const std::string& path, const std::string& reason) {
    failed_(path, reason);
    clean_ = false;
  }

  // Opens the source's subfolder name and its copies' folder (made when
  // missing) and goes down into them.
  void Enter(const Frame& parent, const char* name, const std::string& path) {
    for (const auto& folder : pass_over_) {
      if (PathIsWithin(path + kPathSeparator, folder)) return;
    }
    Frame frame;
    frame.source = std::make_shared<const OpenFolder>(*parent.source, name);
    if (!frame.source->ok()) {
      // Also a folder swapped for a link since the listing: never entered.
      Fail(path, frame.source->Error());
      return;
    }
    frame.fresh = parent.fresh;
    if (!frame.fresh) {
      const auto copy = parent.copies->State(name);
      if (copy && copy->kind != FileState::Kind::kFolder) {
        Fail(path, std::string(kTargetNotAFolder));
        return;
      }
      frame.fresh = !copy;
    }
    const bool listed = frame.List();
    const std::string list_error = listed ? std::string() : LastSystemErrorText();
    std::string made = name;
    if (frame.fresh) {
      job_.CheckNewFolderPlace(*parent.copies);
      // Files and no subfolder: filled under a temporary name and placed
      // whole, so its copies need no rename each.
      const bool whole =
          listed && !frame.entries.empty() &&
          std::none_of(frame.entries.begin(), frame.entries.end(),
                       [](const Frame::Entry& entry) { return entry.is_folder; });
      if (whole) {
        try {
          frame.new_folder = job_.MakeNewFolder(parent.copies, name, path, parent.taken);
        } catch (const std::exception& e) {
          Fail(path, e.what());
          return;
        }
        made = frame.new_folder->temp;
      } else if (!parent.copies->MakeFolder(name)) {
        Fail(path, LastSystemErrorText());
        return;
      }
    }
    frame.copies = std::make_shared<const OpenFolder>(*parent.copies, made.c_str());
    if (!frame.copies->ok()) {
      Fail(path, frame.copies->Error());
      return;
    }
    // Private until now; the source's rights once it is made.
    if (frame.fresh) frame.copies->TakeRights(*frame.source);
    if (!listed) {
      Fail(path, list_error);
      return;
    }
    if (sweep_ && !frame.fresh) frame.RemoveLeftovers();
    frames_.push_back(std::move(frame));
    // Only the last levels stay held. A copy that waits to be placed keeps
    // its folder held; that folder is let go at a later step down, once the
    // copy is placed.
    if (frames_.size() > kHeldLevels) {
      const std::size_t far = frames_.size() - 1 - kHeldLevels;
      frames_[far].source->Release();
      copies_held_.push_back(far);
    }
    std::erase_if(copies_held_, [this](std::size_t at) {
      if (frames_[at].copies.use_count() != 1) return false;
      frames_[at].copies->Release();
      return true;
    });
  }

  // Goes up from the deepest folder, taking its parent back where it was let
  // go. A parent that is no longer where it was (moved during the walk) is
  // named and left; nothing in it is reached by name.
  void Leave() {
    Frame child = std::move(frames_.back());
    frames_.pop_back();
    std::erase(copies_held_, frames_.size());
    if (child.new_folder) job_.PlaceNewFolder(std::move(child.new_folder));
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    const bool held = parent.source->Reacquire(*child.source) &&
                      parent.copies->Reacquire(*child.copies);
    if (!held) {
      const OpenFolder& lost = parent.source->ok() ? *parent.copies : *parent.source;
      Fail(parent.source->Path(), lost.Error());
      parent.next = parent.entries.size();
    }
  }

  // Copies the file or link name when its copy is not current.
  void Copy(const Frame& frame, const Frame::Entry& entry, const char* name,
            const std::string& path) {
    if (job_.counts() != nullptr) ++job_.counts()->files_examined;
    if (current_file_ != nullptr) *current_file_ = path;
    try {
      if (!frame.fresh && IsCurrent(frame, entry, name)) return;
      PlaceCopy(job_, *frame.source, name, frame.copies, name, path, entry.is_link,
                frame.taken, frame.new_folder);
    } catch (const TargetDiskGone&) {
      throw;
    } catch (const std::exception& e) {
      Fail(path, e.what());
    } catch (...) {
      Fail(path, std::string(kUnknownError));
    }
  }

  // Whether the copy of name is current. Throws kTargetNotAFile when the
  // target holds something else there, which is never replaced.
  bool IsCurrent(const Frame& frame, const Frame::Entry& entry, const char* name) const {
    const auto copy = frame.copies->State(name);
    if (!copy) return false;
    if (copy->kind != FileState::Kind::kFile &&
        (!entry.is_link || copy->kind != FileState::Kind::kLink)) {
      throw std::runtime_error(std::string(kTargetNotAFile));
    }
    if (entry.is_link) {
      if (copy->kind != FileState::Kind::kLink) return false;
      const auto text = frame.source->LinkText(name);
      return text && frame.copies->LinkText(name) == text;
    }
    const auto source = entry.state ? entry.state : frame.source->State(name);
    return source && IsCopyCurrent(*source, *copy, grain_);
  }

  CopyJob& job_;
  const std::int64_t grain_;
  const CopyFailure& failed_;
  const std::vector<std::string>& pass_over_;
  std::string* const current_file_;
  std::vector<Frame> frames_;
  // Levels past the held ones whose copies folder is still open.
  std::vector<std::size_t> copies_held_;
  bool clean_ = true;
  // A run was cut off: leftovers are looked for in every folder.
  bool sweep_ = false;
};

// folder as a root, ending with a separator.
std::shared_ptr<const OpenFolder> OpenRoot(const std::string& folder) {
  std::string path = folder;
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return std::make_shared<const OpenFolder>(path);
}

}  // namespace

bool MirrorTree(CopyJob& job, std::shared_ptr<const OpenFolder> source,
                std::shared_ptr<const OpenFolder> copies, bool copies_new,
                std::int64_t grain, const CopyFailure& failed,
                const std::vector<std::string>& pass_over, std::string* current_file) {
  return Walk(job, grain, failed, pass_over, current_file)
      .Run(std::move(source), std::move(copies), copies_new);
}

bool CopyOneFile(CopyJob& job, const std::string& source, const std::string& target) {
  const std::string folder = ExtractFolder(target);
  if (!DirectoryExists(folder)) MakeFolderChain(job, folder);
  const std::string source_folder = ExtractFolder(source);
  const OpenFolder from(source_folder.empty() ? std::string(".") + kPathSeparator
                                              : source_folder);
  const auto to = OpenRoot(folder);
  const std::string name = source.substr(source_folder.size());
  const auto state = from.State(name.c_str());
  PlaceCopy(job, from, name.c_str(), to, target.substr(folder.size()).c_str(), source,
            state && state->kind == FileState::Kind::kLink, {});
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
  const std::string parent_path = ExtractFolder(to);
  job.CheckNewFolderPlace(WithoutTrailingSeparator(parent_path));
  const auto parent = OpenRoot(parent_path);
  const std::string name = to.substr(parent_path.size());
  if (!parent->MakeFolder(name.c_str())) {
    failed(from, LastSystemErrorText());
    return false;
  }
  auto copies = std::make_shared<const OpenFolder>(*parent, name.c_str());
  auto source = OpenRoot(from);
  if (source->ok()) copies->TakeRights(*source);
  return MirrorTree(job, std::move(source), std::move(copies), true, 1, failed,
                    pass_over.empty() ? std::vector<std::string>()
                                      : std::vector<std::string>{std::string(pass_over)});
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
