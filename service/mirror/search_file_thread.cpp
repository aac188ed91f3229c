#include "service/mirror/search_file_thread.h"

#include <algorithm>
#include <stdexcept>

#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {
namespace {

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

void TSearchFileThread::Start() const {
  try {
    CurrentEnv().StartThread([job = *this]() mutable {
      // Whatever leaves the job ends its thread without a report.
      try {
        job.RunJob();
      } catch (...) {
      }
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
  source_dir_ = NormaliseFolder(source_dir_);
  target_dir_ = NormaliseFolder(target_dir_);
  const std::string sub = MirrorFolder(source_dir_, target_dir_);
  if (!DirectoryExists(sub) && !MakeFolderChain(sub)) {
    LogFailure(sub, LastSystemErrorText());
  }
  pass_over_ = FolderToPassOver(source_dir_, target_dir_, sub + kPathSeparator);
  if (!pass_over_.empty()) {
    WriteLog("目录[" + pass_over_ + "]是备份目标,位于源目录内,不备份");
  }
  const long keep_days = config_.ReadNumber("bak_config", "keep_days", 0);
  if (keep_days > 0) {
    const std::string root = sub + std::string(kVersionsSuffix) + kPathSeparator;
    RemoveOldVersions(
        root, CurrentEnv().Now(), static_cast<int>(std::min<long>(keep_days, 1 << 20)),
        [](const std::string& folder) {
          WriteLog("已删除过期的版本目录：[" + folder + "]");
        },
        [this](const std::string& path, const std::string& reason) {
          LogFailure(path, reason);
        });
    versions_ = root + VersionFolderName(backup_start_.value_or(CurrentEnv().Now())) +
                kPathSeparator;
  }
  // A job stopped on the way has no completion line, but administrators hear
  // of it through its summary all the same.
  const bool completed = ScanFolder(source_dir_);
  if (completed) WriteLog("目录[" + source_dir_ + "]备份完成!");
  summary_ = SummaryLine(source_dir_, counts_,
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started));
  WriteLog(summary_);
  if (counts_.failures > 0) CurrentEnv().Warn(summary_);
  if (completed && config_.ReadNumber("bak_config", "sound", 0) == 1) {
    for (unsigned i = 9; i <= 20; ++i) CurrentEnv().Beep(130 * i, 30);
  }
}

bool TSearchFileThread::ScanFolder(const std::string& folder) {
  std::string path = folder;
  std::string target = target_dir_ + MapToBackupPath(source_dir_, folder);
  const std::string mirror = MirrorFolder(source_dir_, target_dir_);
  CopyJob job(
      mirror,
      [this](const std::string& path, const std::string& reason) {
        LogFailure(path, reason);
      },
      &counts_);
  if (!versions_.empty()) {
    job.KeepReplacedCopies(mirror + kPathSeparator, versions_);
  }
  copy_job_ = &job;
  try {
    // The source folder itself is named as the completion line names it.
    // Opened before the walk, so the copies' folder is the one that existed
    // as this folder's walk began, as it would be for a look-up by path.
    const OpenFolder copies(target);
    if (!ScanInto(OpenFolder(path), copies, path, target)) {
      LogFailure(folder, LastSystemErrorText());
    }
  } catch (const TargetDiskGone& e) {
    copy_job_ = nullptr;
    LogFailure(source_dir_, e.what());
    return false;
  }
  // Every copy is on the disk and in place before the job says it is done.
  job.Finish();
  copy_job_ = nullptr;
  return true;
}

bool TSearchFileThread::ScanInto(const OpenFolder& source, const OpenFolder& copies,
                                 std::string& folder, std::string& target) {
  const auto folder_size = folder.size();
  const auto target_size = target.size();
  return source.List([&](const FolderEntry& entry) {
    folder.resize(folder_size);
    target.resize(target_size);
    if (entry.is_folder) {
      if (IsDotEntry(entry.name)) return;
      folder += entry.name;
      target += entry.name;
      if (entry.is_folder_link) {
        // Walking it could run in a circle or leave the source tree.
        LogFailure(folder, kFolderLinkSkipped);
      } else if (IsPassedOver(folder)) {
        return;
      } else if (copies.HasFolder(entry.name)) {
        folder += kPathSeparator;
        target += kPathSeparator;
        if (!ScanInto(OpenFolder(source, entry.name), OpenFolder(copies, entry.name),
                      folder, target)) {
          folder.pop_back();
          LogFailure(folder, LastSystemErrorText());
        }
      } else {
        CopyDirectoryTree(
            *copy_job_, folder, target,
            [this](const std::string& path, const std::string& reason) {
              LogFailure(path, reason);
            },
            pass_over_);
      }
      return;
    }
    current_file_.assign(folder).append(entry.name);
    ++counts_.files_examined;
    try {
      target += entry.name;
      if (!SameFileStamp(source, copies, entry)) {
        CopyOneFile(*copy_job_, current_file_, target);
      }
    } catch (const TargetDiskGone&) {
      throw;
    } catch (const std::exception& e) {
      LogFailure(current_file_, e.what());
    } catch (...) {
      LogFailure(current_file_, "未知错误");
    }
  });
}

bool TSearchFileThread::IsPassedOver(const std::string& folder) const {
  if (pass_over_.empty()) return false;
  std::string path = folder;
  path += kPathSeparator;
  return PathIsWithin(path, pass_over_);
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
