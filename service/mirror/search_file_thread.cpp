#include "service/mirror/search_file_thread.h"

#include <algorithm>
#include <stdexcept>

#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/config/config_check.h"
#include "service/log/activity_log.h"
#include "service/mirror/copy_pool.h"
#include "service/mirror/copy_rights.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {

const std::string_view kRelativeFolder = "不是完整路径,不备份";

namespace {

static_assert(kMostCopyThreads == CopyPool::kMostThreads);

// The folder of the backup that lies inside its source, which the walk must
// not copy into itself: the target folder when it lies below the source, else
// the subfolder the source is mirrored to when the target is the source
// itself. Empty when neither does. All three end with a separator.
std::string FolderToPassOver(const std::string& source, const std::string& target,
                             const std::string& sub) {
  for (const std::string* folder : {&target, &sub}) {
    if (PathIsWithin(*folder, source) && !PathIsWithin(source, *folder)) return *folder;
  }
  return {};
}

}  // namespace

TSearchFileThread::TSearchFileThread(std::string source_dir, std::string target_dir,
                                     IniFile config, std::optional<DateTime> backup_start)
    : backup_start_(backup_start),
      source_dir_(std::move(source_dir)),
      target_dir_(std::move(target_dir)),
      config_(std::move(config)) {}

void TSearchFileThread::Start(std::function<void()> on_end) const {
  try {
    CurrentEnv().StartThread([job = *this, on_end = std::move(on_end)]() mutable {
      // RunJob reports whatever ends it; nothing may leave the thread.
      try {
        job.RunJob();
      } catch (...) {
      }
      if (on_end) on_end();
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Thread creation error: ") + e.what());
  }
}

std::string SummaryLine(std::string_view source_dir, const JobCounts& counts,
                        std::chrono::milliseconds duration) {
  const long long tenths = (duration.count() + 50) / 100;
  std::string line = "目录[";
  line += source_dir;
  line += "]备份统计:检查文件" + std::to_string(counts.files_examined) + "个,复制文件" +
          std::to_string(counts.files_copied) + "个,共" +
          std::to_string(counts.bytes_copied) + "字节,失败" +
          std::to_string(counts.failures) + "个,跳过文件夹链接" +
          std::to_string(counts.folder_links_skipped) + "个,用时" +
          std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "秒";
  return line;
}

void TSearchFileThread::RunJob() {
  const auto started = std::chrono::steady_clock::now();
  // Whatever ends the job on the way, administrators hear of it through its
  // failure line, its summary and the warning.
  bool completed = false;
  try {
    completed = Mirror();
  } catch (const std::exception& e) {
    LogFailure(source_dir_, e.what());
  } catch (...) {
    LogFailure(source_dir_, kUnknownError);
  }
  summary_ = SummaryLine(source_dir_, counts_,
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started));
  WriteLog(summary_);
  if (counts_.failures > 0) CurrentEnv().Warn(summary_);
  if (completed && config_.ReadNumber("bak_config", "sound", 0) == 1) {
    for (unsigned i = 9; i <= 20; ++i) CurrentEnv().Beep(130 * i, 30);
  }
}

std::shared_ptr<const OpenFolder> TSearchFileThread::OpenMirror() {
  if (mirror_ || mirror_failed_) return mirror_;
  // Named once, whoever asks again.
  mirror_failed_ = true;
  const std::string sub = MirrorFolder(source_dir_, target_dir_);
  // The target folder as configured is the administrator's: its path is
  // resolved as the system resolves it. The mirror folder in it is not.
  const std::string parent = ExtractFolder(sub);
  const std::string name = sub.substr(parent.size());
  if (!DirectoryExists(parent) && !MakeFolderChain(parent)) {
    LogFailure(sub, LastSystemErrorText());
    return nullptr;
  }
  if (name.empty()) {
    mirror_ = std::make_shared<const OpenFolder>(sub + kPathSeparator);
    mirror_failed_ = false;
    return mirror_;
  }
  const OpenFolder target(parent);
  auto state = target.State(name.c_str());
  bool made = false;
  if (!state) {
    made = target.MakeFolder(name.c_str());
    state = target.State(name.c_str());
  }
  if (!state) {
    LogFailure(sub, LastSystemErrorText());
    return nullptr;
  }
  if (state->kind != FileState::Kind::kFolder) {
    LogFailure(sub, kTargetNotAFolder);
    return nullptr;
  }
  auto mirror = std::make_shared<const OpenFolder>(target, name.c_str());
  if (!mirror->ok()) {
    LogFailure(sub, mirror->Error());
    return nullptr;
  }
  if (made) {
    const OpenFolder source(source_dir_);
    if (source.ok()) mirror->TakeRights(source);
  }
  mirror_ = std::move(mirror);
  mirror_failed_ = false;
  return mirror_;
}

bool TSearchFileThread::Mirror() {
  // Both folders as the system resolves them, before anything is named or
  // compared after them; a relative one would depend on the service's current
  // folder, which no user would expect.
  const auto source = ResolveFolder(source_dir_);
  const auto target = ResolveFolder(target_dir_);
  if (!source || !target) {
    LogFailure(source_dir_, "[" + (source ? target_dir_ : source_dir_) + "]" +
                                std::string(kRelativeFolder));
    return false;
  }
  source_dir_ = *source;
  target_dir_ = *target;
  const std::string sub = MirrorFolder(source_dir_, target_dir_);
  OpenMirror();
  const std::string backup =
      FolderToPassOver(source_dir_, target_dir_, sub + kPathSeparator);
  if (!backup.empty()) {
    WriteLog("目录[" + backup + "]是备份目标,位于源目录内,不备份");
    pass_over_.push_back(backup);
  }
  // The kept versions lie beside the mirror, so they are inside the source
  // too when the target is the source; the walk never mirrors them.
  const std::string root = sub + std::string(kVersionsSuffix) + kPathSeparator;
  if (PathIsWithin(root, source_dir_)) pass_over_.push_back(root);
  // Out of its range it reads as its default, as the configuration check
  // says.
  const long copy_threads = config_.ReadNumber("bak_config", "copy_threads", 0);
  copy_threads_ = copy_threads >= 0 && copy_threads <= kMostCopyThreads
                      ? static_cast<unsigned>(copy_threads)
                      : 0;
  const long keep_days = config_.ReadNumber("bak_config", "keep_days", 0);
  if (keep_days > 0) {
    RemoveOldVersions(
        root, CurrentEnv().Now(), static_cast<int>(std::min<long>(keep_days, 1 << 20)),
        [](const std::string& folder) {
          WriteLog("已删除过期的版本目录：[" + folder + "]");
        },
        [this](const std::string& path, const std::string& reason) {
          LogFailure(path, reason);
        },
        [](const std::string& folder) {
          WriteLog("版本目录[" + folder + "]的日期晚于当前时间,时钟可能有误,不删除");
        });
    versions_ = root + VersionFolderName(backup_start_.value_or(CurrentEnv().Now())) +
                kPathSeparator;
  }
  // A job stopped on the way has no completion line, but administrators hear
  // of it through its summary all the same.
  const bool completed = ScanFolder(source_dir_);
  if (completed) WriteLog("目录[" + source_dir_ + "]备份完成!");
  return completed;
}

bool TSearchFileThread::ScanFolder(const std::string& folder) {
  const std::string mirror = MirrorFolder(source_dir_, target_dir_);
  CopyJob job(
      mirror,
      [this](const std::string& path, const std::string& reason) {
        LogFailure(path, reason);
      },
      &counts_);
  job.UseCopyThreads(copy_threads_);
  const FileTime walk_start = FileTimeNow();
  try {
    // The whole source mirrors into the mirror folder; one of its subfolders
    // into that folder's copy, opened by its path.
    std::shared_ptr<const OpenFolder> copies;
    if (folder == source_dir_) {
      copies = OpenMirror();
      if (!copies) return true;
    } else {
      copies = std::make_shared<const OpenFolder>(target_dir_ +
                                                  MapToBackupPath(source_dir_, folder));
    }
    if (!versions_.empty() && mirror_) {
      // versions_ is "<parent><versions name>/<version name>/".
      const std::string version = WithoutTrailingSeparator(versions_);
      const std::string versions_root = WithoutTrailingSeparator(ExtractFolder(version));
      const std::string versions_parent = ExtractFolder(versions_root);
      job.KeepReplacedCopies(mirror_, versions_parent,
                             versions_root.substr(versions_parent.size()),
                             version.substr(versions_root.size() + 1));
    }
    job.MarkWhileWriting(copies);
    copies->CheckCopiesChangedAfter(MirrorCheckedSince(mirror));
    // The grain is that of the mirror's file system, as its own folder shows.
    const std::int64_t grain = TimeGrainOf(copies->State("."));
    MirrorTree(
        job, std::make_shared<const OpenFolder>(folder), copies, false, grain,
        [this](const std::string& path, const std::string& reason) {
          LogFailure(path, reason);
        },
        pass_over_, &current_file_);
  } catch (const TargetDiskGone& e) {
    LogFailure(source_dir_, e.what());
    return false;
  }
  // Every copy is on the disk and in place before the job says it is done.
  job.Finish();
  if (folder == source_dir_) RecordMirrorWalked(mirror, walk_start);
  return true;
}

std::string FailureLine(std::string_view path, std::string_view reason) {
  std::string line(path);
  line += " 备份失败,原因:";
  line += reason;
  return line;
}

void TSearchFileThread::LogFailure(const std::string& path, std::string_view reason) {
  ++counts_.failures;
  if (reason == kFolderLinkSkipped) ++counts_.folder_links_skipped;
  WriteLog(FailureLine(path, reason));
}

}  // namespace bv
