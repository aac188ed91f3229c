#include "service/mirror/copy_rights.h"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/text.h"
#include "service/log/activity_log.h"

namespace bv {

namespace {

// Change times come from a coarse clock: two changes a moment apart may
// carry the same time, so a source changed at the copy's time counts.
bool NotEarlier(const FileTime& a, const FileTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds >= b.nanoseconds;
}

bool Known(const FileTime& time) { return time.seconds != 0 || time.nanoseconds != 0; }

}  // namespace

RightsMatch MatchRights(const FileState& source, const FileState& copy, bool keeps_owners,
                        bool bound_by_rights) {
  const bool folder = source.kind == FileState::Kind::kFolder;
  if (keeps_owners && (copy.owner != source.owner || copy.group != source.group)) {
    return folder ? RightsMatch::kApply : RightsMatch::kCopyAgain;
  }
  if (source.kind == FileState::Kind::kLink) return RightsMatch::kSame;
  const bool group_kept = keeps_owners || copy.group == source.group;
  if (copy.mode !=
      CopyMode(source.mode, folder, keeps_owners, group_kept, bound_by_rights))
    return RightsMatch::kApply;
  if (Known(source.changed) && Known(copy.changed) &&
      NotEarlier(source.changed, copy.changed))
    return RightsMatch::kApply;
  return RightsMatch::kSame;
}

RightsMatch MatchReadRights(FileState::Kind kind,
                            OpenFolder::RightsDifference difference) {
  switch (difference) {
    case OpenFolder::RightsDifference::kNone:
      return RightsMatch::kSame;
    case OpenFolder::RightsDifference::kOwner:
      return kind == FileState::Kind::kFolder ? RightsMatch::kApply
                                              : RightsMatch::kCopyAgain;
    case OpenFolder::RightsDifference::kOther:
      break;
  }
  return RightsMatch::kApply;
}

RightsMatch MatchCopyRights(const FileState& source, const FileState& copy,
                            const OpenFolder& sources, const char* source_name,
                            const OpenFolder& copies, const char* name) {
  const RightsMatch match =
      MatchRights(source, copy, copies.KeepsOwners(), copies.BoundByRights());
  const auto& since = copies.CopiesChangedAfter();
  // A copy made or changed by this walk carries no change time in its state.
  if (match == RightsMatch::kCopyAgain || !since || !Known(copy.changed) ||
      NotEarlier(*since, copy.changed)) {
    return match;
  }
  // Read even where the source's rights changed too: rights given in place
  // to a file another planted would make her content pass for the source's.
  const auto difference = copies.CompareRights(name, sources, source_name);
  if (!difference) throw std::runtime_error(LastSystemErrorText());
  const RightsMatch read = MatchReadRights(source.kind, *difference);
  return read == RightsMatch::kSame ? match : read;
}

namespace {

// Where the starts of the walks are kept: beside the scheduler's marks, in the
// log folder, one key per mirror folder.
constexpr char kStateFile[] = "mirror-state.ini";
constexpr char kWalkedSection[] = "walked";

// How much earlier than a walk's start its copies are compared again: the
// file system's clock may run a little behind the one read here.
constexpr std::int64_t kClockSlackSeconds = 2;

std::string StatePath() { return LogFolder() + kPathSeparator + kStateFile; }

// The key of a mirror folder in the state file.
std::string MirrorKey(const std::string& mirror) { return ProfileKeyOf('m', mirror); }

}  // namespace

FileTime MirrorCheckedSince(const std::string& mirror) {
  const std::string text =
      ProfileReadString(StatePath(), kWalkedSection, MirrorKey(mirror), "");
  std::int64_t seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Every copy is later than this (FileTime{} itself would mean "unknown").
  constexpr FileTime kEveryCopy{0, 1};
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return kEveryCopy;
  // A start after now was recorded before the clock was set back, and would
  // hide the changes made until the clock reaches it again.
  if (seconds > FileTimeNow().seconds) return kEveryCopy;
  return FileTime{seconds - kClockSlackSeconds, 0};
}

void RecordMirrorWalked(const std::string& mirror, FileTime start) {
  ProfileWriteString(StatePath(), kWalkedSection, MirrorKey(mirror),
                     std::to_string(start.seconds));
}

FileTime FileTimeNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return FileTime{
      seconds.count(),
      static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds)
              .count())};
}

}  // namespace bv
