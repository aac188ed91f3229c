// The mirroring job: copies what changed in one source folder into a
// subfolder, named after the source's last folder name, of a target folder.
// Nothing in the target is ever deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "service/config/config_file.h"
#include "service/mirror/file_copy.h"

namespace bv {

class CopyJob;
class OpenFolder;

// The log line for a file or folder that could not be backed up:
// "<path> 备份失败,原因:<reason>".
std::string FailureLine(std::string_view path, std::string_view reason);

// The line that follows a job's completion line: "目录[<source>]备份统计:
// 检查文件<n>个,复制文件<n>个,共<n>字节,失败<n>个,跳过文件夹链接<n>个,
// 用时<s.s>秒", the duration rounded to a tenth of a second.
std::string SummaryLine(std::string_view source_dir, const JobCounts& counts,
                        std::chrono::milliseconds duration);

// The reason given for a pair whose source or target is a relative folder,
// after that folder in brackets: "[docs]不是完整路径,不备份".
extern const std::string_view kRelativeFolder;

class TSearchFileThread {
 public:
  // source_dir and target_dir as configured; RunJob normalises them. config
  // is read at the start of the job for keep_days and copy_threads, and at
  // its end for the chime. backup_start, the same for every job of one backup, names the
  // folder that keeps the copies it replaces; without it, the job's own start.
  TSearchFileThread(std::string source_dir, std::string target_dir, IniFile config,
                    std::optional<DateTime> backup_start = std::nullopt);

  // Runs a copy of this job on a thread of its own that nobody waits for; the
  // thread owns that copy and calls on_end, if given, when the job has ended
  // in any way. Throws std::runtime_error "Thread creation error: <system's
  // text>" when no thread can be made; on_end is then never called.
  void Start(std::function<void()> on_end = {}) const;

  // The job, on the calling thread: resolves both folders (ResolveFolder; a
  // relative one gets a failure line with kRelativeFolder and nothing is
  // backed up), makes sure the target subfolder exists, walks the source, logs every file
  // or folder that could not be copied (the source folder itself too, when it is missing
  // or cannot be read), then the completion line and the summary line, warns with the
  // summary (Env::Warn) when the job wrote a failure line, and chimes when the
  // configuration's sound is 1. An error that ends the job on the way gets a failure line
  // for the source, and the summary and warning follow all the same. When the target lies
  // inside the source, the walk passes over it and says so once; it never walks the kept
  // versions. With keep_days=N (N > 0), every copy the job replaces is kept under
  // "<target folder>.versions/<VersionFolderName(backup start)>/", and
  // version folders older than N days are removed first (see
  // RemoveOldVersions), each with a line.
  void RunJob();

  // Mirrors one folder of the source tree, which begins with SourceDir() and
  // ends with a separator, and everything below it; every copy is in place on
  // return. False when the job stopped because the target's disk went away
  // (logged once).
  bool ScanFolder(const std::string& folder);

  // What the job did, complete once RunJob has returned.
  const JobCounts& Counts() const { return counts_; }
  // The job's summary line; empty until RunJob has written it.
  const std::string& Summary() const { return summary_; }

  // Full source path of the file being examined.
  const std::string& CurrentFile() const { return current_file_; }
  const std::string& SourceDir() const { return source_dir_; }
  const std::string& TargetDir() const { return target_dir_; }

 private:
  // The mirror folder, held; made private (with the source folder's rights)
  // when missing. Null, with a failure line written, when it cannot be had:
  // also when the target holds something else there, such as a link.
  std::shared_ptr<const OpenFolder> OpenMirror();
  // RunJob's work up to the summary: true when the completion line was
  // written.
  bool Mirror();
  void LogFailure(const std::string& path, std::string_view reason);

  std::optional<DateTime> backup_start_;
  // Where replaced copies are kept, ending with a separator; empty when they
  // are not kept.
  std::string versions_;
  JobCounts counts_;
  std::string summary_;
  // The mirror folder once opened.
  std::shared_ptr<const OpenFolder> mirror_;
  bool mirror_failed_ = false;
  std::string current_file_;
  std::string source_dir_;
  std::string target_dir_;
  // The folders inside the source that the walk leaves out, each ending
  // with a separator: the backup's own folder, when it lies there, and the
  // kept versions', when they do.
  std::vector<std::string> pass_over_;
  IniFile config_;
  // copy_threads as configured; 0: sized by the pool.
  unsigned copy_threads_ = 0;
};

}  // namespace bv
