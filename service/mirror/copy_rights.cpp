#include "service/mirror/copy_rights.h"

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

}  // namespace bv
