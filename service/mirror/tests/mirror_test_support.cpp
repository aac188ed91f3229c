/*
 * Support for mirror job tests: the fixture points the environment at the program folder and pins
 * the log date. Tests then write jdbak.ini, run a job, and inspect that day's log and the folder
 * contents. FailureLine builds the expected log text for a failed copy, and PrintTo formats job
 * counts.
 */
#include "service/mirror/tests/mirror_test_support.h"

#include "platform/file_ops.h"
#include "platform/text.h"
#include "service/config/config_file.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/search_file_thread.h"

namespace bv::test {

namespace {
constexpr const char* kLogDate = "2024-03-05";
}

MirrorJobTest::MirrorJobTest() : env_(program_.path()), scoped_env_(env_) {
  SetLogDate(kLogDate);
}

TSearchFileThread MirrorJobTest::RunJob(const std::string& source,
                                        const std::string& target) {
  // The config is read here, so WriteConfig must come before RunJob for its settings to apply.
  TSearchFileThread job(source, target, IniFile(program_ / "jdbak.ini"));
  job.RunJob();
  return job;
}

void MirrorJobTest::WriteConfig(std::string_view body) {
  WriteFileBytes(program_ / "jdbak.ini", body);
}

std::string MirrorJobTest::Log() {
  // Uses the pinned date, so the file read is 2024-03-05.log in the log folder.
  return FromStoredText(ReadFileBytes(LogFolder() + kPathSeparator + kLogDate + ".log"));
}

int MirrorJobTest::CountEntries(const std::string& folder) {
  int count = 0;
  ListFolder(folder + kPathSeparator, [&count](const FolderEntry& entry) {
    // Dot entries are excluded, so an empty folder counts as 0.
    if (!IsDotEntry(entry.name)) ++count;
  });
  return count;
}

std::string FailureLine(const std::string& path, std::string_view reason) {
  return path + " 备份失败,原因:" + std::string(reason);
}

}  // namespace bv::test

namespace bv {
void PrintTo(const JobCounts& counts, std::ostream* out) {
  *out << "examined " << counts.files_examined << ", copied " << counts.files_copied
       << " (" << counts.bytes_copied << " bytes), failures " << counts.failures
       << ", folder links " << counts.folder_links_skipped;
}
}  // namespace bv
