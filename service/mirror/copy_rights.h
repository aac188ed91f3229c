// The rule that every entry of a mirror carries its source's rights: when an
// existing copy or folder is given its source's rights again, and when a copy
// cannot be trusted at all and is copied again. The rights themselves are
// set by the platform layer (OpenFolder::TakeRights, CopyMode).
#pragma once

#include <optional>
#include <string>

#include "platform/file_ops.h"

namespace bv {

enum class RightsMatch {
  // The copy has its source's rights, as far as the service can give them.
  kSame,
  // The copy's rights are given again, in place.
  kApply,
  // The copy is another's: its content is not trusted, it is copied again.
  kCopyAgain,
};

// Compares the rights of copy with those of its source, both as the walk
// looked them up (no further look-up). Where copies take their owners
// (keeps_owners), a file or link owned by another user or group than its
// source is not the service's copy, whatever its size and time (anyone who
// can write in the target could have planted it): kCopyAgain; a folder gets
// its source's owner in place. Otherwise a mode other than CopyMode's for
// the source, or a source whose rights changed (its ctime) no earlier than
// the copy's last change, gives kApply: access lists and extended attributes change the
// ctime without showing in the mode. Links have no rights of their own but
// their owner. Where the system keeps no owners or modes (Windows), only the
// change times compare, and only when both are known.
RightsMatch MatchRights(const FileState& source, const FileState& copy, bool keeps_owners,
                        bool bound_by_rights);

// What a difference between the rights read from a copy and from its source
// calls for: another owner makes a file another's (kCopyAgain) and gives a
// folder its source's owner in place (kApply); another group or access list
// is given again (kApply).
RightsMatch MatchReadRights(FileState::Kind kind,
                            OpenFolder::RightsDifference difference);

// MatchRights of the entry name of copies (copies itself when null) with
// source_name of sources (sources itself when null), whose states the walk
// looked up. Where the states cannot show every change of rights (see
// OpenFolder::CheckCopiesChangedAfter), a copy changed after the time copies
// names has its rights read and compared as well (MatchReadRights). Throws
// std::runtime_error with the system's text when those rights cannot be
// read.
RightsMatch MatchCopyRights(const FileState& source, const FileState& copy,
                            const OpenFolder& sources, const char* source_name,
                            const OpenFolder& copies, const char* name);

// Since when the copies in the mirror folder may have had their rights
// changed unseen: the start of the last walk of it that ended
// (RecordMirrorWalked), a moment earlier for a file system's coarser clock;
// the start of time when none is recorded (or the one recorded lies ahead
// of the clock), so that every copy is compared once.
FileTime MirrorCheckedSince(const std::string& mirror);
// Records that a walk of mirror that began at start reached every entry.
void RecordMirrorWalked(const std::string& mirror, FileTime start);
// The present time, as file times are kept.
FileTime FileTimeNow();

}  // namespace bv
