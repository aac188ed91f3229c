// Reading the backup back: every copy that looks current (its source's size
// and time) is read with its source and compared byte for byte, at idle I/O
// priority and one read stream per side. A copy that differs is given a
// last-write time that no source has (kDamagedCopyTime), so the next backup
// takes it again and, with keep_days, keeps the damaged bytes as a version.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/config/config_file.h"
#include "service/recovery/backup_places.h"

namespace bv {

struct VerifyCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t differences = 0;
  // Files or folders that could not be read, so their copies are unproven.
  std::uint64_t unreadable = 0;
  friend bool operator==(const VerifyCounts&, const VerifyCounts&) = default;
};

// The exit codes of a verify.
inline constexpr int kVerifyAgree = 0;
inline constexpr int kVerifyDifferent = 1;
inline constexpr int kVerifyCouldNotRun = 2;

struct VerifyRequest {
  // Only pair N; every pair without it.
  std::optional<int> pair;
  // Set by another thread to cut the verify off after the file it reads:
  // it notes where it stopped, so that the next verify resumes there.
  const std::atomic<bool>* stop = nullptr;
  // Where the verify notes how far it came, so that one cut off resumes
  // there: a small INI file, removed when a verify ends. Empty: no record.
  std::string progress_path;
};

// Verifies the pairs. Each difference gets a failure line naming the copy
// and its source, and the run ends with a summary line (files and bytes
// compared, differences, time taken). kVerifyAgree when every compared copy
// agrees with its source; kVerifyDifferent on any difference;
// kVerifyCouldNotRun when there is no pair, a pair's source or mirror
// folder is missing, or something could not be read. Runs on the calling
// thread, at idle I/O priority from the first read on.
int Verify(const std::vector<BackupPair>& pairs, const VerifyRequest& request,
           const std::function<void(const std::string&)>& line,
           VerifyCounts* counts = nullptr);

// The verify's progress record beside the log: "verify-progress.ini".
std::string VerifyProgressPath();

// After a backup has ended: with verify_days=N (N > 0) in [bak_config],
// starts a verify of every pair on a thread of its own when none is running
// and none has ended in the last N days (a day counts from the backup minute
// on, so a verify every N days runs after the backup of every Nth day). The
// verify's lines go to the log.
void StartVerifyIfDue(const IniFile& config);

}  // namespace bv
