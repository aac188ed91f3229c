/*
 * Compares each source file of a backup pair with its mirror copy byte for byte, counts files,
 * bytes, differences and unreadable files, and marks a differing copy so the next backup copies it
 * again. Verify picks the pairs and builds one Verifier, calls Resume once, then calls Pair for
 * each pair not yet done. Pair opens both folders and hands them to Walk, which goes through the
 * source's names in sorted order, enters folders the mirror also has, and passes files to File.
 * Progress records the pair and the relative path reached, so a later Resume can skip whatever
 * lies before it in that order. StartVerifyIfDue runs Verify on a thread once verify_days have
 * passed since the last run's stamp.
 */
#include "service/recovery/verify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/log_file.h"
#include "platform/profile.h"
#include "platform/read_stream.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {
namespace {

using Sink = std::function<void(const std::string&)>;
using Clock = std::chrono::steady_clock;
// A relative path as the names on the way, in the order the walk takes them.
using Steps = std::vector<std::string>;

// Each side has one buffer of 1 MiB, and a file is compared one block of this size at a time.
constexpr std::size_t kBlock = 1 << 20;
constexpr char kSection[] = "verify";
// How often the progress record is brought up to date: a verify cut off
// compares again at most this much.
constexpr auto kProgressEvery = std::chrono::seconds(2);

// True only for a strict leading part: {"a"} is a prefix of {"a","b"}, but {"a","b"} is not a
// prefix of itself.
bool IsPrefix(const Steps& prefix, const Steps& of) {
  return prefix.size() < of.size() &&
         std::equal(prefix.begin(), prefix.end(), of.begin());
}

// Reads until buffer is full or the file ends.
std::optional<std::size_t> Fill(ReadStream& stream, char* buffer, std::size_t size) {
  // Returns less than size only at the end of the file, and nullopt when any read fails, even
  // after some bytes came in.
  std::size_t filled = 0;
  while (filled < size) {
    const auto got = stream.Read(buffer + filled, size - filled);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Accepts exactly fourteen digits, read as year, month, day, hour, minute and second; only the
// date part is checked for validity.
std::optional<DateTime> ParseStamp(const std::string& text) {
  DateTime t;
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &t.year, &t.month, &t.day, &t.hour,
              &t.minute, &t.second);
  if (!IsValidDate(t.year, t.month, t.day)) return std::nullopt;
  return t;
}

class Verifier {
 public:
  // Both buffers are allocated once here and reused for every file of every pair.
  Verifier(const Sink& line, VerifyCounts& counts, const VerifyRequest& request)
      : line_(line),
        counts_(counts),
        request_(request),
        buffer_a_(new char[kBlock]),
        buffer_b_(new char[kBlock]) {}

  // Where a verify cut off stopped, when it was one of the same pairs.
  void Resume() {
    // With no progress path, nothing is resumed here and Progress writes nothing.
    if (request_.progress_path.empty()) return;
    const std::string path = request_.progress_path;
    // A record left by a run of another scope (one pair against all) is ignored, since its pair
    // and file belong to a different walk.
    if (ProfileReadString(path, kSection, "scope", "") != Scope()) return;
    const auto number = ParseIniInteger(ProfileReadString(path, kSection, "pair", ""));
    if (!number) return;
    resume_pair_ = *number;
    resume_at_ = SplitRelativePath(ProfileReadString(path, kSection, "file", ""));
  }

  // Whether the pair was done before the verify was cut off.
  bool PairDone(int number) const { return resume_pair_ && number < *resume_pair_; }

  bool Pair(const BackupPair& pair) {
    number_ = pair.number;
    // The resume point applies only to the pair it was recorded in, so any other pair is walked
    // from its start.
    if (!resume_pair_ || number_ != *resume_pair_) resume_at_.clear();
    if (pair.mirror.empty()) {
      line_("校验失败:目录[" + pair.source_text + "]或[" + pair.target_text +
            "]不是完整路径");
      return false;
    }
    const OpenFolder source(pair.source);
    const std::string mirror_path = pair.mirror + kPathSeparator;
    const OpenFolder mirror(mirror_path);
    for (const OpenFolder* folder : {&source, &mirror}) {
      if (!folder->ok()) {
        line_("校验失败:目录[" + folder->Path() + "]无法打开,原因:" + folder->Error());
        return false;
      }
    }
    line_("开始校验目录：[" + pair.source + "]与备份[" + mirror_path + "]");
    if (!resume_at_.empty())
      line_("从上次中断处继续:[" + JoinRelativePath(resume_at_) + "]之后");
    // When the mirror or its versions folder lies inside the source, Walk skips it, so the backup
    // is never compared with itself.
    pass_over_ = {mirror_path,
                  pair.mirror + std::string(kVersionsSuffix) + kPathSeparator};
    // The mirror's time grain lets IsCopyCurrent compare write times at the precision the mirror
    // can hold.
    grain_ = TimeGrainOf(mirror.State("."));
    Steps steps;
    Walk(source, mirror, steps);
    // Cleared so that no later pair starts partway through.
    resume_at_.clear();
    return true;
  }

  bool Stopped() const { return request_.stop && request_.stop->load(); }

  std::string Scope() const {
    return request_.pair ? std::to_string(*request_.pair) : std::string("all");
  }

 private:
  void Walk(const OpenFolder& source, const OpenFolder& mirror, Steps& steps) {
    // Names are gathered and sorted first. This gives every run the same order, which is what
    // makes steps comparable with a resume_at_ recorded by an earlier run.
    std::vector<std::pair<std::string, bool>> names;
    if (!source.List([&](const FolderEntry& entry) {
          if (IsDotEntry(entry.name) || IsTempName(entry.name) || entry.is_folder_link)
            return;
          names.emplace_back(entry.name, entry.is_folder);
        })) {
      ++counts_.unreadable;
      line_("校验失败:目录[" + source.Path() + "]无法读取,原因:" + LastSystemErrorText());
      return;
    }
    std::sort(names.begin(), names.end());
    for (const auto& [name, is_folder] : names) {
      // A stop is noticed between names; the last file compared has already been recorded.
      if (Stopped()) return;
      steps.push_back(name);
      if (is_folder) {
        // Vectors compare name by name. With resume_at_ {"b","x"}, folder {"a"} counts as done,
        // {"b"} is entered because it leads to the resume point, and {"c"} is walked in full.
        const bool done =
            !resume_at_.empty() && steps < resume_at_ && !IsPrefix(steps, resume_at_);
        const std::string path = source.Path() + name + kPathSeparator;
        const bool passed_over =
            std::any_of(pass_over_.begin(), pass_over_.end(),
                        [&](const auto& f) { return PathIsWithin(path, f); });
        // A source folder that has no counterpart in the mirror has nothing to compare against.
        if (!done && !passed_over && mirror.HasFolder(name.c_str())) {
          const OpenFolder source_child(source, name.c_str());
          const OpenFolder mirror_child(mirror, name.c_str());
          if (source_child.ok() && mirror_child.ok())
            Walk(source_child, mirror_child, steps);
        }
      } else if (resume_at_.empty() || resume_at_ < steps) {
        // With resume_at_ {"b","x"}, {"b","x"} itself was already compared and is skipped, while
        // {"b","y"} is compared.
        File(source, mirror, name, steps);
      }
      steps.pop_back();
    }
  }

  void File(const OpenFolder& source, const OpenFolder& mirror, const std::string& name,
            const Steps& steps) {
    const auto before = source.State(name.c_str());
    const auto copy = mirror.State(name.c_str());
    if (!before || !copy || before->kind != FileState::Kind::kFile ||
        !IsCopyCurrent(*before, *copy, grain_)) {
      // Not yet copied, or changed since: the next backup takes it anyway.
      return;
    }
    const std::string source_path = source.Path() + name;
    const std::string copy_path = mirror.Path() + name;
    ReadStream a, b;
    if (!a.Open(source_path) || !b.Open(copy_path, true)) {
      ++counts_.unreadable;
      // The error text comes from the source stream when it has one, and from the copy's stream
      // otherwise.
      line_("校验失败[" + (a.Error().empty() ? copy_path : source_path) +
            "]无法读取,原因:" + (a.Error().empty() ? b.Error() : a.Error()));
      return;
    }
    // The sizes are known to agree, so each side is read for exactly that
    // many bytes: no read is spent on finding the end.
    std::uint64_t compared = 0;
    bool same = true;
    while (compared < before->size) {
      // The smaller of a block and what remains: a 2.5 MiB file is read as 1, 1 and then 0.5 MiB.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kBlock, before->size - compared));
      const auto got_a = Fill(a, buffer_a_.get(), want);
      const auto got_b = Fill(b, buffer_b_.get(), want);
      if (!got_a || !got_b) {
        ++counts_.unreadable;
        line_("校验失败[" + (got_a ? copy_path : source_path) +
              "]无法读取,原因:" + (got_a ? b.Error() : a.Error()));
        return;
      }
      // A short read on either side counts as a difference, which is then checked again against
      // the source's state below.
      if (*got_a != want || *got_b != want ||
          std::memcmp(buffer_a_.get(), buffer_b_.get(), want) != 0) {
        same = false;
        break;
      }
      compared += want;
    }
    if (!same) {
      // A source written to while it was read proves nothing either way; the
      // next backup copies it.
      const auto after = source.State(name.c_str());
      // Any change in the source's size or write time since the first look means it was written
      // during the read. Such a file is neither counted nor reported.
      if (!after || after->size != before->size || !(after->written == before->written))
        return;
    }
    ++counts_.files;
    // A differing file adds its whole size, not just the part compared before the mismatch.
    counts_.bytes += same ? compared : before->size;
    if (same) {
      Progress(steps);
      return;
    }
    ++counts_.differences;
    // The time no source has makes the next backup's quick check see the
    // copy as changed, so it is copied again, and with keep_days the damaged
    // bytes are kept as a version, as any replaced copy is. The mark goes
    // through the handle the copy was read by, so it lands on that very file.
    const bool marked = b.SetWritten(kDamagedCopyTime);
    line_("校验失败[" + copy_path + "]与源文件[" + source_path + "]内容不同," +
          (marked ? std::string("下次备份时重新复制")
                  : "无法标记以便重新复制,原因:" + b.Error()));
    Progress(steps);
  }

  void Progress(const Steps& steps) {
    // Writes at most once per kProgressEvery, except that a requested stop always writes, so the
    // point reached is saved.
    if (request_.progress_path.empty() || (Clock::now() < next_progress_ && !Stopped()))
      return;
    next_progress_ = Clock::now() + kProgressEvery;
    const std::string file = JoinRelativePath(steps);
    // When ProfileCanStore refuses the path, nothing is written and the previous record stays in
    // place.
    if (!ProfileCanStore(request_.progress_path, file)) return;
    ProfileWriteString(request_.progress_path, kSection, "scope", Scope());
    ProfileWriteString(request_.progress_path, kSection, "pair", std::to_string(number_));
    ProfileWriteString(request_.progress_path, kSection, "file", file);
  }

  // The sink, the counts and the request are borrowed by reference, so they must outlive the
  // Verifier.
  const Sink& line_;
  VerifyCounts& counts_;
  const VerifyRequest& request_;
  std::unique_ptr<char[]> buffer_a_;
  std::unique_ptr<char[]> buffer_b_;
  std::optional<int> resume_pair_;
  Steps resume_at_;
  int number_ = 0;
  std::vector<std::string> pass_over_;
  std::int64_t grain_ = 0;
  // Because of this starting value, no progress is recorded in the first kProgressEvery after
  // construction, unless a stop was requested.
  Clock::time_point next_progress_ = Clock::now() + kProgressEvery;
};

std::string Seconds(Clock::duration taken) {
  // Truncates to tenths of a second: 2345 ms gives 23 tenths, shown as "2.3".
  const auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string VerifyProgressPath() {
  return LogFolder() + kPathSeparator + "verify-progress.ini";
}

int Verify(const std::vector<BackupPair>& pairs, const VerifyRequest& request,
           const Sink& line, VerifyCounts* counts) {
  const Clock::time_point start = Clock::now();
  VerifyCounts own;
  // Without a counts pointer, the totals are kept in a local and only appear in the summary line.
  VerifyCounts& c = counts ? *counts : own;
  std::vector<const BackupPair*> chosen;
  for (const auto& pair : pairs) {
    if (!request.pair || pair.number == *request.pair) chosen.push_back(&pair);
  }
  if (chosen.empty()) {
    line(request.pair
             ? "校验失败:jdbak.ini中没有第" + std::to_string(*request.pair) + "对目录"
             : std::string("校验失败:jdbak.ini中没有备份目录"));
    return kVerifyCouldNotRun;
  }
  // The idle priority keeps the comparison's reads from competing with other I/O.
  UseIdleIoPriority();
  Verifier verifier(line, c, request);
  verifier.Resume();
  bool all_ran = true;
  for (const BackupPair* pair : chosen) {
    if (verifier.PairDone(pair->number)) continue;
    // One pair that cannot start makes the whole run return kVerifyCouldNotRun, unless a
    // difference is found.
    all_ran &= verifier.Pair(*pair);
    if (verifier.Stopped()) break;
  }
  // After a stop, the record is kept for the next run. A finished run deletes only its three keys,
  // which leaves "last" untouched.
  if (verifier.Stopped()) {
    all_ran = false;
    line("校验已中断,下次从中断处继续");
  } else if (!request.progress_path.empty()) {
    for (const char* key : {"scope", "pair", "file"})
      ProfileDeleteKey(request.progress_path, kSection, key);
  }
  line("校验统计:比较文件" + std::to_string(c.files) + "个,共" + std::to_string(c.bytes) +
       "字节,内容不同" + std::to_string(c.differences) + "个,无法读取" +
       std::to_string(c.unreadable) + "个,用时" + Seconds(Clock::now() - start) + "秒");
  // A difference wins over unreadable files and pairs that did not run. kVerifyAgree requires
  // every chosen pair to have been walked and nothing to have been unreadable.
  if (c.differences > 0) return kVerifyDifferent;
  return all_ran && c.unreadable == 0 ? kVerifyAgree : kVerifyCouldNotRun;
}

void StartVerifyIfDue(const IniFile& config) {
  const int days = config.ReadNumber("bak_config", "verify_days", 0);
  // Zero or a negative value turns scheduled verifying off.
  if (days <= 0) return;
  // Shared by all calls: the exchange lets only one verify thread run at a time, and the thread
  // clears the flag when it ends.
  static std::atomic<bool> running{false};
  Env& env = CurrentEnv();
  const DateTime now = env.Now();
  const auto last =
      ParseStamp(ProfileReadString(VerifyProgressPath(), kSection, "last", ""));
  // A missing or malformed stamp starts a verify. With days 7, a last run 6 days back is too
  // recent, while 7 days back is due.
  if (last && DaysBetween(*last, now) < days) return;
  if (running.exchange(true)) return;
  // The pairs are moved into the thread, so the thread no longer needs config.
  std::vector<BackupPair> pairs = ReadBackupPairs(config);
  try {
    env.StartThread([pairs = std::move(pairs), now] {
      VerifyRequest request;
      request.progress_path = VerifyProgressPath();
      Verify(pairs, request, [](const std::string& text) { WriteLog(text); });
      // The log's first line made the folder the record lies in.
      ProfileWriteString(VerifyProgressPath(), kSection, "last", FormatStamp(now));
      running = false;
    });
  } catch (const std::exception& e) {
    // If the thread could not be started, the flag is cleared so a later call can try again.
    running = false;
    WriteLog(std::string("校验未能开始,原因:") + e.what());
  }
}

}  // namespace bv
