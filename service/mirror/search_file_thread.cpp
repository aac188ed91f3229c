#include "service/mirror/search_file_thread.h"

#include <stdexcept>

#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {

TSearchFileThread::TSearchFileThread(std::string source_dir, std::string target_dir,
                                     IniFile config)
    : source_dir_(std::move(source_dir)),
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

void TSearchFileThread::RunJob() {
  source_dir_ = NormaliseFolder(source_dir_);
  target_dir_ = NormaliseFolder(target_dir_);
  const std::string sub = target_dir_ + LastDirName(source_dir_);
  if (!DirectoryExists(sub)) MakeFolderChain(sub);
  ScanFolder(source_dir_);
  WriteLog("目录[" + source_dir_ + "]备份完成!");
  if (config_.ReadNumber("bak_config", "sound", 0) == 1) {
    for (unsigned i = 9; i <= 20; ++i) CurrentEnv().Beep(130 * i, 30);
  }
}

void TSearchFileThread::ScanFolder(const std::string& folder) {
  std::string path = folder;
  std::string target = target_dir_ + MapToBackupPath(source_dir_, folder);
  ScanInto(OpenFolder(path), path, target);
}

void TSearchFileThread::ScanInto(const OpenFolder& source, std::string& folder,
                                 std::string& target) {
  // Opened before the walk, so the copies' folder is the one that existed as
  // this folder's walk began, as it would be for a look-up by path.
  const OpenFolder copies(target);
  const auto folder_size = folder.size();
  const auto target_size = target.size();
  source.List([&](const FolderEntry& entry) {
    folder.resize(folder_size);
    target.resize(target_size);
    if (entry.is_folder) {
      if (IsDotEntry(entry.name)) return;
      folder += entry.name;
      target += entry.name;
      if (entry.is_folder_link) {
        // Walking it could run in a circle or leave the source tree.
        LogFailure(folder, kFolderLinkSkipped);
      } else if (copies.HasFolder(entry.name)) {
        folder += kPathSeparator;
        target += kPathSeparator;
        ScanInto(OpenFolder(source, entry.name), folder, target);
      } else {
        CopyDirectoryTree(folder, target,
                          [this](const std::string& path, const std::string& reason) {
                            LogFailure(path, reason);
                          });
      }
      return;
    }
    current_file_.assign(folder).append(entry.name);
    try {
      target += entry.name;
      if (!SameFileStamp(source, copies, entry)) CopyOneFile(current_file_, target);
    } catch (const std::exception& e) {
      LogFailure(current_file_, e.what());
    } catch (...) {
      LogFailure(current_file_, "未知错误");
    }
  });
}

std::string FailureLine(std::string_view path, std::string_view reason) {
  std::string line(path);
  line += " 备份失败,原因:";
  line += reason;
  return line;
}

void TSearchFileThread::LogFailure(const std::string& path, std::string_view reason) {
  WriteLog(FailureLine(path, reason));
}

}  // namespace bv
