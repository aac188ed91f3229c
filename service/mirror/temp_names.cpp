/*
 * Makes and recognises temporary names, keeps a process-wide set of the names being written, and
 * empties and removes a leftover folder. NewTempName feeds ClaimTempName, and TempNameClaimed lets
 * a job spare another job's file.
 */
#include "service/mirror/temp_names.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/file_ops.h"
#include "platform/text.h"

namespace bv {

const std::string_view kTempPrefix = "~brisvane-partial-";

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Only the exact length and lowercase digits pass, so an uppercase variant is rejected here.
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
  // Each pass takes a fresh value of the shared atomic counter, so concurrent callers get
  // different names. Values listed in taken are skipped.
  for (;;) {
    char digits[17];
    // A 64-bit value fits in 16 hex digits; zero-padding keeps every name 34 bytes.
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(next++));
    std::string name(kTempPrefix);
    name += digits;
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
}

namespace {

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

// Built on first use, which C++ makes thread-safe.
TempFileClaims& Claims() {
  static TempFileClaims claims;
  return claims;
}

}  // namespace

void ClaimTempName(const std::string& temp) { Claims().Claim(temp); }
bool TempNameClaimed(const std::string& temp) { return Claims().Claimed(temp); }
void ReleaseTempName(const std::string& temp) { Claims().Release(temp); }

bool LooksLikeTempName(std::string_view name) {
  // Lowercasing lets an uppercase spelling of prefix or digits match as a target ignoring case
  // would.
  return name.size() == kTempPrefix.size() + 16 && IsTempName(AsciiLowered(name));
}

bool EmptyAndRemoveFolder(const OpenFolder& parent, const char* name) {
  {
    const OpenFolder folder(parent, name);
    std::vector<std::string> files;
    // Names are gathered first and removed after the listing. Subfolders that are not links are
    // never gathered.
    folder.List([&](const FolderEntry& entry) {
      if (!entry.is_folder || entry.is_folder_link) files.emplace_back(entry.name);
    });
    for (const auto& file : files) folder.RemoveFile(file.c_str());
  }
  return parent.RemoveFolder(name);
}

}  // namespace bv
