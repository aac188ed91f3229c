#include "service/mirror/mirror_walk.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "platform/fs.h"
#include "platform/text.h"
#include "service/mirror/copy_current.h"
#include "service/mirror/copy_pool.h"
#include "service/mirror/copy_rights.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/temp_names.h"

namespace bv {

namespace {

// A copy written and ready for its job: under a temporary name, or under its
// own in a new folder.
struct WrittenCopy {
  std::string temp;
  std::uint64_t size = 0;
  OpenCopy open;
};

// Writes the copy of the file or link name of source to a fresh temporary
// name in copies (see CopyFileFrom), or, in a new folder (in_new), under
// copy_name itself. Touches no job: it runs on a pool's worker. The
// temporary name is claimed until the job renames it away. taken: the source
// folder's names of the temporary form. Throws std::runtime_error with the
// reason for the copy's failure line.
WrittenCopy WriteCopy(const OpenFolder& source, const char* name,
                      const OpenFolder& copies, const char* copy_name, bool is_link,
                      const std::vector<std::string>& taken, bool in_new) {
  WrittenCopy written;
  if (in_new) {
    // Nobody sees the folder before it is placed whole: the copy is written
    // under its own name. It exists already only where the target ignores
    // case and another source name differs from it in case alone.
    const NewCopy done = is_link ? copies.CopyLinkFrom(source, name, copy_name)
                                 : copies.CopyFileFrom(source, name, copy_name,
                                                       &written.size, &written.open);
    if (done == NewCopy::kSourceChanged) {
      throw std::runtime_error(std::string(kChangedWhileCopying));
    }
    if (done == NewCopy::kTargetExists) throw std::runtime_error(LastSystemErrorText());
    written.temp = copy_name;
    return written;
  }
  // A name that exists (a leftover, or a stranger's file of that form) is
  // never overwritten: the next name is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = NewTempName(taken);
    ClaimTempName(temp);
    try {
      const NewCopy done = is_link ? copies.CopyLinkFrom(source, name, temp.c_str())
                                   : copies.CopyFileFrom(source, name, temp.c_str(),
                                                         &written.size, &written.open);
      if (done == NewCopy::kSourceChanged) {
        throw std::runtime_error(std::string(kChangedWhileCopying));
      }
      if (done == NewCopy::kDone) {
        written.temp = std::move(temp);
        return written;
      }
      ReleaseTempName(temp);
    } catch (...) {
      ReleaseTempName(temp);
      throw;
    }
  }
  throw std::runtime_error(LastSystemErrorText());
}

// WriteCopy on the calling thread, then handed to the job, which renames it
// over copy_name once it is on the disk.
void PlaceCopy(CopyJob& job, const OpenFolder& source, const char* name,
               const std::shared_ptr<const OpenFolder>& copies, const char* copy_name,
               const std::string& source_path, bool is_link,
               const std::vector<std::string>& taken) {
  job.BeforeWriting();
  WrittenCopy written =
      WriteCopy(source, name, *copies, copy_name, is_link, taken, false);
  job.Add(source_path, copies, std::move(written.temp), copy_name, written.size,
          std::move(written.open));
}

// One source folder of a walk and its copies' folder, with the source's
// listing, read whole before any of it is copied.
struct Frame {
  std::shared_ptr<const OpenFolder> source;
  std::shared_ptr<const OpenFolder> copies;
  // copies was made by this walk: nothing in it to compare with.
  bool fresh = false;
  // copies is a new folder filled under a temporary name, placed whole.
  std::shared_ptr<CopyJob::NewFolder> new_folder;
  struct Entry {
    std::size_t name;  // where the name starts in names
    bool is_folder;
    bool is_folder_link;
    bool is_link;
    std::optional<FileState> state;
    // Where the target ignores case and another name of the folder is this
    // one there: where that name starts in names. It is copied; this one is
    // not.
    std::size_t same_as = std::string::npos;
    // A subfolder whose entries the look-ahead looked up before the walk
    // reached it.
    bool warmed = false;
  };
  std::string names;
  std::vector<Entry> entries;
  std::size_t next = 0;
  // Entries before this one were handed to the look-ahead.
  std::size_t ahead = 0;
  // Entries before this one were looked at for subfolders to look into
  // ahead, and how many of those the walk has not entered yet.
  std::size_t folders_ahead = 0;
  std::size_t folders_warmed = 0;
  // A look-up of a copy in copies was timed (see Walk::Timed).
  bool timed = false;
  // The source's names of the temporary form, lowercased: never given to a
  // temporary file here, never removed as leftovers.
  std::vector<std::string> taken;

  const char* Name(const Entry& entry) const { return names.data() + entry.name; }

  // Reads the source's listing. False, LastSystemErrorText saying why, when
  // it cannot be read.
  bool List() {
    const bool listed = source->List([&](const FolderEntry& entry) {
      if (entry.is_folder && IsDotEntry(entry.name)) return;
      entries.push_back({names.size(), entry.is_folder, entry.is_folder_link,
                         entry.is_link, entry.state});
      names.append(entry.name, std::strlen(entry.name) + 1);
      if (entry.name[0] == '~' && LooksLikeTempName(entry.name)) {
        taken.push_back(AsciiLowered(entry.name));
      }
    });
    if (listed && kNamesIgnoreCase) MarkSameNames();
    return listed;
  }

  // Names that differ in case alone are one name in a target that ignores
  // case: of each such group the first in byte order is copied, whatever
  // order the listing gives, so that every run picks the same one; the
  // others are marked.
  void MarkSameNames() {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t at = 0; at < entries.size(); ++at)
      keys.emplace_back(NameKey(Name(entries[at])), at);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::strcmp(Name(entries[a.second]), Name(entries[b.second])) < 0;
    });
    for (std::size_t at = 1; at < keys.size(); ++at) {
      if (keys[at].first != keys[at - 1].first) continue;
      const Entry& first = entries[keys[at - 1].second];
      entries[keys[at].second].same_as =
          first.same_as != std::string::npos ? first.same_as : first.name;
    }
  }

  static inline const bool kNamesIgnoreCase = NamesIgnoreCase();

  // Removes what runs that were cut off left in copies: entries of the
  // temporary form that are no source name and that no job is writing (a
  // run's marker is an empty folder of that form). True when there was any.
  bool RemoveLeftovers() const {
    std::vector<std::pair<std::string, bool>> leftovers;
    copies->List([&](const FolderEntry& entry) {
      if (entry.name[0] != '~' || !IsTempName(entry.name)) return;
      if (std::find(taken.begin(), taken.end(), entry.name) != taken.end()) return;
      leftovers.emplace_back(entry.name, entry.is_folder && !entry.is_folder_link);
    });
    bool found = false;
    for (const auto& [name, is_folder] : leftovers) {
      if (TempNameClaimed(name)) continue;
      found = true;
      if (is_folder) {
        // A marker, or a new folder that was never placed.
        EmptyAndRemoveFolder(*copies, name.c_str());
      } else {
        copies->RemoveFile(name.c_str());
      }
    }
    return found;
  }
};

// How many helpers look entries up ahead of a walk where look-ups are slow:
// a share or a USB disk answers many at once, each after a round trip.
constexpr unsigned kLookAheadThreads = 16;

// How many levels of a walk stay held open; each holds two descriptors.
constexpr std::size_t kHeldLevels = 8;

class Walk {
 public:
  Walk(CopyJob& job, std::int64_t grain, const CopyFailure& failed,
       const std::vector<std::string>& pass_over, std::string* current_file)
      : job_(job),
        grain_(grain),
        failed_(failed),
        pass_over_(pass_over),
        current_file_(current_file),
        pool_(job.copy_threads(), std::max<std::size_t>(1, PendingFolderBudget() / 8)) {}

  // A walk cut off (the target's disk gone) still hands what its workers
  // wrote to the job, which removes it with the rest of what it holds.
  ~Walk() {
    look_ahead_pool_.Stop();
    pool_.Stop();
    try {
      pool_.Settle();
    } catch (...) {
    }
  }

  bool Run(std::shared_ptr<const OpenFolder> source,
           std::shared_ptr<const OpenFolder> copies, bool fresh) {
    Frame root;
    root.source = std::move(source);
    root.copies = std::move(copies);
    root.fresh = fresh;
    if (!root.source->ok() || !root.List()) {
      // Named as the job's start line names its source folder.
      Fail(root.source->Path(),
           root.source->ok() ? LastSystemErrorText() : root.source->Error());
      return clean_;
    }
    // The folder the walk starts in may have been made by anyone who can
    // write in the target: nothing is copied into it before it has its
    // source's rights.
    if (!fresh && !MatchFolderRights(*root.source, root.source->State("."), *root.copies,
                                     root.copies->State("."), root.source->Path())) {
      return clean_;
    }
    // The folder the walk starts in tells whether a run was cut off: its
    // marker, or a leftover, is there. Only then is every folder looked at.
    sweep_ = !fresh && root.RemoveLeftovers();
    look_ahead_ = job_.look_ahead_after().count() == 0 && look_ahead_threads_ > 1;
    frames_.push_back(std::move(root));
    // The depth of the tree lives in frames_, on the heap.
    while (!frames_.empty()) {
      pool_.Settle();
      if (look_ahead_) LookAhead();
      Frame& frame = frames_.back();
      if (frame.next == frame.entries.size()) {
        Leave();
        continue;
      }
      const Frame::Entry& entry = frame.entries[frame.next++];
      if (entry.warmed) --frame.folders_warmed;
      const char* name = frame.Name(entry);
      const std::string path = frame.source->Path() + name;
      if (entry.same_as != std::string::npos) {
        if (!entry.is_folder && job_.counts() != nullptr) ++job_.counts()->files_examined;
        Fail(path, SameNameIgnoringCase(frame.source->Path() +
                                        (frame.names.data() + entry.same_as)));
      } else if (entry.is_folder_link) {
        // Walking it could run in a circle or leave the source tree.
        Fail(path, std::string(kFolderLinkSkipped));
      } else if (entry.is_folder) {
        Enter(frame, entry, name, path);
      } else {
        Copy(frame, entry, name, path);
      }
    }
    // Every copy is the job's before the walk says it is done, and every new
    // folder is handed over to be placed.
    pool_.Wait();
    return clean_;
  }

 private:
  void Fail(const std::string& path, const std::string& reason) {
    failed_(path, reason);
    clean_ = false;
  }

  // Gives the existing folder copies, whose state is copy, the rights of
  // source where they differ (see MatchRights). False, with a line for path,
  // when they could not be given: nothing is then copied into it. A folder
  // that cannot tell its own state (a Windows drive's root, whose listing
  // has no ".") is left as it is.
  bool MatchFolderRights(const OpenFolder& source, const std::optional<FileState>& state,
                         const OpenFolder& copies, const std::optional<FileState>& copy,
                         const std::string& path) {
    if (!state || !copy) return true;
    try {
      if (MatchCopyRights(*state, *copy, source, nullptr, copies, nullptr) ==
              RightsMatch::kSame ||
          copies.TakeRights(source)) {
        return true;
      }
      Fail(path, LastSystemErrorText());
    } catch (const std::exception& e) {
      Fail(path, e.what());
    }
    return false;
  }

  // Opens the source's subfolder name and its copies' folder (made when
  // missing) and goes down into them.
  void Enter(const Frame& parent, const Frame::Entry& entry, const char* name,
             const std::string& path) {
    for (const auto& folder : pass_over_) {
      if (PathIsWithin(path + kPathSeparator, folder)) return;
    }
    Frame frame;
    frame.source = std::make_shared<const OpenFolder>(*parent.source, name);
    if (!frame.source->ok()) {
      // Also a folder swapped for a link since the listing: never entered.
      Fail(path, frame.source->Error());
      return;
    }
    frame.fresh = parent.fresh;
    std::optional<FileState> copy;
    if (!frame.fresh) {
      copy = parent.copies->State(name);
      if (copy && copy->kind != FileState::Kind::kFolder) {
        Fail(path, std::string(kTargetNotAFolder));
        return;
      }
      frame.fresh = !copy;
    }
    const bool listed = frame.List();
    const std::string list_error = listed ? std::string() : LastSystemErrorText();
    std::string made = name;
    if (frame.fresh) {
      job_.CheckNewFolderPlace(*parent.copies);
      // Files and no subfolder: filled under a temporary name and placed
      // whole, so its copies need no rename each.
      const bool whole =
          listed && !frame.entries.empty() &&
          std::none_of(frame.entries.begin(), frame.entries.end(),
                       [](const Frame::Entry& entry) { return entry.is_folder; });
      if (whole) {
        try {
          frame.new_folder = job_.MakeNewFolder(parent.copies, name, path, parent.taken);
        } catch (const std::exception& e) {
          Fail(path, e.what());
          return;
        }
        made = frame.new_folder->temp;
      } else if (!parent.copies->MakeFolder(name)) {
        Fail(path, LastSystemErrorText());
        return;
      }
    }
    frame.copies = std::make_shared<const OpenFolder>(*parent.copies, made.c_str());
    if (!frame.copies->ok()) {
      Fail(path, frame.copies->Error());
      return;
    }
    // Private until now; the source's rights once it is made. One that was
    // there already gets them before anything is copied into it.
    if (frame.fresh) {
      frame.copies->TakeRights(*frame.source);
    } else if (!MatchFolderRights(*frame.source,
                                  // Where the listing carries it (Windows), a second
                                  // listing of the folder is spared.
                                  entry.state ? entry.state : frame.source->State("."),
                                  *frame.copies, copy, path)) {
      return;
    }
    if (!listed) {
      Fail(path, list_error);
      return;
    }
    if (sweep_ && !frame.fresh) frame.RemoveLeftovers();
    // Its first entries were looked up as the look-ahead looked into it.
    if (entry.warmed) frame.ahead = std::min(frame.entries.size(), kLookAheadEntries);
    frames_.push_back(std::move(frame));
    // Only the last levels stay held. A copy that waits to be placed keeps
    // its folder held; that folder is let go at a later step down, once the
    // copy is placed.
    if (frames_.size() > kHeldLevels) {
      const std::size_t far = frames_.size() - 1 - kHeldLevels;
      const OpenFolder* source = frames_[far].source.get();
      pool_.WaitUntil([&] { return !InPool(source); });
      // Nothing looks ahead in a folder that is let go of: each look-ahead
      // holds the folders it looks in. (Once none is left, none holds it.)
      look_ahead_pool_.WaitUntil([&] {
        return frames_[far].source.use_count() == 1 || look_ahead_queued_ == 0;
      });
      frames_[far].source->Release();
      copies_held_.push_back(far);
    }
    std::erase_if(copies_held_, [this](std::size_t at) {
      if (InPool(frames_[at].copies.get()) || frames_[at].copies.use_count() != 1)
        return false;
      frames_[at].copies->Release();
      return true;
    });
  }

  // Goes up from the deepest folder, taking its parent back where it was let
  // go. A parent that is no longer where it was (moved during the walk) is
  // named and left; nothing in it is reached by name.
  void Leave() {
    Frame child = std::move(frames_.back());
    frames_.pop_back();
    std::erase(copies_held_, frames_.size());
    if (child.new_folder) {
      // Placed once the last of its copies is the job's.
      if (InPool(child.new_folder.get())) {
        awaiting_.push_back(std::move(child.new_folder));
      } else {
        job_.PlaceNewFolder(std::move(child.new_folder));
      }
    }
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    const bool held = parent.source->Reacquire(*child.source) &&
                      parent.copies->Reacquire(*child.copies);
    if (!held) {
      const OpenFolder& lost = parent.source->ok() ? *parent.copies : *parent.source;
      Fail(parent.source->Path(), lost.Error());
      parent.next = parent.entries.size();
    }
  }

  // Copies the file or link name when its copy is not current.
  void Copy(Frame& frame, const Frame::Entry& entry, const char* name,
            const std::string& path) {
    if (job_.counts() != nullptr) ++job_.counts()->files_examined;
    if (current_file_ != nullptr) *current_file_ = path;
    try {
      std::optional<FileState> source;
      if (!frame.fresh && IsCurrent(frame, entry, name, source)) return;
      if (!frame.new_folder) job_.BeforeWriting();
      // Big files are told from small ones by their size (see CopyPool).
      if (!source && !entry.is_link && pool_.Parallel()) {
        source = entry.state ? entry.state : frame.source->State(name);
      }
      Hand(frame, name, path, entry.is_link, source ? source->size : 0);
    } catch (const TargetDiskGone&) {
      throw;
    } catch (const std::exception& e) {
      Fail(path, e.what());
    } catch (...) {
      Fail(path, std::string(kUnknownError));
    }
  }

  // Whether the copy of name is current, its rights given again in place
  // where only they differ (see MatchRights). A link where the source has a
  // file, or a file where it has a link, is not: it is replaced by a rename,
  // which never writes through it. Throws kTargetNotAFile when the target
  // holds anything else there (a folder, a device), which is never replaced,
  // and the system's reason when the rights could not be given.
  // source receives the source's state where it was looked at.
  bool IsCurrent(Frame& frame, const Frame::Entry& entry, const char* name,
                 std::optional<FileState>& source) {
    Timings* timed = nullptr;
    if (!look_ahead_) {
      // Where the listing carries each entry's state (Windows), the copies'
      // look-ups are answered from one listing of their folder, which the
      // first of them reads whole: that one times the listing, not a look-up.
      if (!frame.timed && !entry.state) {
        timed = &first_in_folder_;
        frame.timed = true;
      } else if (++look_ups_ % kTimedEvery == 0) {
        timed = &every_;
      }
    }
    const auto started = timed ? std::chrono::steady_clock::now()
                               : std::chrono::steady_clock::time_point();
    const auto copy = frame.copies->State(name);
    if (timed) Timed(*timed, std::chrono::steady_clock::now() - started);
    if (!copy) return false;
    if (copy->kind != FileState::Kind::kFile && copy->kind != FileState::Kind::kLink) {
      throw std::runtime_error(std::string(kTargetNotAFile));
    }
    if (copy->kind != (entry.is_link ? FileState::Kind::kLink : FileState::Kind::kFile))
      return false;
    source = entry.state ? entry.state : frame.source->State(name);
    if (!source) return false;
    if (entry.is_link) {
      const auto text = frame.source->LinkText(name);
      if (!text || frame.copies->LinkText(name) != text) return false;
    } else if (!IsCopyCurrent(*source, *copy, grain_)) {
      return false;
    }
    switch (MatchCopyRights(*source, *copy, *frame.source, name, *frame.copies, name)) {
      case RightsMatch::kSame:
        return true;
      case RightsMatch::kCopyAgain:
        return false;
      case RightsMatch::kApply:
        // A link's rights are its owner's alone, which kCopyAgain settles.
        if (!frame.copies->TakeRights(name, *frame.source, name))
          throw std::runtime_error(LastSystemErrorText());
        return true;
    }
    return true;
  }

  // The look-ahead: where the walk's look-ups wait long (a cold cache, a
  // share, a slow disk), what the walk will look up next is looked up first
  // by helpers, many at once, so that the walk finds it in the system's
  // caches instead of waiting for one round trip after another: the next
  // entries of the folder it stands in, and the subfolders it will enter
  // next, each listed and its entries looked up on both sides (a listing
  // brings every entry's attributes along from a share, in one round trip).
  // Where look-ups are quick (a warm cache), it stays off, since looking up
  // twice would double the walk's work, and costs two clock readings per
  // folder and per kTimedEvery look-ups. Once on, it stays on for the job.
  static constexpr unsigned kTimedEvery = 16;
  static constexpr std::size_t kLookAheadChunk = 32;
  static constexpr std::size_t kLookAheadEntries = 256;
  // Subfolders looked into ahead of the walk and not entered yet, counted
  // from the deepest level up: far enough ahead to keep every helper busy,
  // near enough that a share's cached answers are still fresh when the walk
  // comes (a second, on Linux's FUSE and network file systems).
  static constexpr std::size_t kFoldersAhead = 2 * kLookAheadThreads;

  // Two kinds of look-up are timed, each on its own: the first in each
  // folder, which a cold cache answers from the disk (the folder's own
  // blocks) while the rest of the folder then comes from what that read
  // brought in; and one in kTimedEvery, which a share answers slowly every
  // time. The quickest of each eight of a kind decides: a walk that the
  // system merely paused (a busy machine) has quick ones among them, a cold
  // cache or a share has none.
  struct Timings {
    std::chrono::steady_clock::duration quickest =
        std::chrono::steady_clock::duration::max();
    unsigned count = 0;
  };
  void Timed(Timings& timings, std::chrono::steady_clock::duration took) {
    timings.quickest = std::min(timings.quickest, took);
    if (++timings.count % 8 != 0) return;
    if (timings.quickest > job_.look_ahead_after() && look_ahead_threads_ > 1)
      look_ahead_ = true;
    timings.quickest = std::chrono::steady_clock::duration::max();
  }

  // Hands the helpers what the walk looks up next, as long as fewer than
  // kFoldersAhead pieces wait for them: the entries up to kLookAheadEntries
  // past the next one in the deepest folder, spread over the helpers; then
  // the subfolders ahead, the deepest levels first (their turn comes
  // first). Only the levels still held are looked into.
  void LookAhead() {
    look_ahead_pool_.Settle();
    Frame& deepest = frames_.back();
    if (deepest.ahead < deepest.next) deepest.ahead = deepest.next;
    while (look_ahead_queued_ < kFoldersAhead && deepest.ahead < deepest.entries.size() &&
           deepest.ahead < deepest.next + kLookAheadEntries) {
      const std::size_t left =
          std::min(deepest.entries.size(), deepest.next + kLookAheadEntries) -
          deepest.ahead;
      const std::size_t chunk = std::clamp<std::size_t>(
          left / look_ahead_threads_, std::min<std::size_t>(4, left), kLookAheadChunk);
      std::vector<std::string> names;
      for (std::size_t at = deepest.ahead; at < deepest.ahead + chunk; ++at)
        names.emplace_back(deepest.Name(deepest.entries[at]));
      deepest.ahead += chunk;
      LookUpAhead([source = deepest.source,
                   copies = deepest.fresh ? nullptr : deepest.copies,
                   names = std::move(names)] { LookUp(*source, copies.get(), names); });
    }
    std::size_t warmed = 0;
    const std::size_t held = std::min(frames_.size(), kHeldLevels);
    for (std::size_t at = frames_.size(); at-- > frames_.size() - held;) {
      Frame& frame = frames_[at];
      if (!frame.source->ok() || !frame.copies->ok()) break;
      warmed += frame.folders_warmed;
      if (frame.folders_ahead < frame.next) frame.folders_ahead = frame.next;
      while (warmed < kFoldersAhead && look_ahead_queued_ < kFoldersAhead &&
             frame.folders_ahead < frame.entries.size() &&
             frame.folders_ahead < frame.next + kLookAheadEntries) {
        Frame::Entry& entry = frame.entries[frame.folders_ahead++];
        if (!entry.is_folder || entry.is_folder_link ||
            entry.same_as != std::string::npos)
          continue;
        entry.warmed = true;
        ++frame.folders_warmed;
        ++warmed;
        LookUpAhead([source = frame.source, copies = frame.fresh ? nullptr : frame.copies,
                     name = std::string(frame.Name(entry))] {
          WarmFolder(*source, copies.get(), name.c_str());
        });
      }
      if (warmed >= kFoldersAhead || look_ahead_queued_ >= kFoldersAhead) break;
    }
  }

  // Opens the subfolder name of source, and of copies where there is one,
  // lists both and looks up the first kLookAheadEntries of the source's
  // entries on both sides, for the system's caches alone.
  static void WarmFolder(const OpenFolder& source, const OpenFolder* copies,
                         const char* name) {
    const OpenFolder from(source, name);
    std::vector<std::string> names;
    from.List([&](const FolderEntry& entry) {
      if (names.size() < kLookAheadEntries && !IsDotEntry(entry.name))
        names.emplace_back(entry.name);
    });
    std::optional<OpenFolder> to;
    if (copies != nullptr) {
      to.emplace(*copies, name);
      to->List([](const FolderEntry&) {});
    }
    LookUp(from, to ? &*to : nullptr, names);
  }

  // Looks names up in source, and in copies where there is one; only the
  // system's caches keep what is found.
  static void LookUp(const OpenFolder& source, const OpenFolder* copies,
                     const std::vector<std::string>& names) {
    for (const auto& name : names) {
      source.State(name.c_str());
      if (copies != nullptr) copies->State(name.c_str());
    }
  }

  // Hands one look-ahead to the helpers; it is counted until it is done.
  template <typename LookUp>
  void LookUpAhead(LookUp look_up) {
    ++look_ahead_queued_;
    look_ahead_pool_.Submit(
        [this, look_up = std::move(look_up)]() -> CopyPool::Outcome {
          look_up();
          return [this] { --look_ahead_queued_; };
        },
        0);
  }

  // Hands the copy of name to the pool; its outcome gives it to the job, or
  // writes its failure line, on the walk's thread.
  void Hand(const Frame& frame, const char* name, const std::string& path, bool is_link,
            std::uint64_t size) {
    struct Copying {
      std::shared_ptr<const OpenFolder> source;
      std::shared_ptr<const OpenFolder> copies;
      std::shared_ptr<CopyJob::NewFolder> in_new;
      std::string name;
      std::string path;
      std::vector<std::string> taken;
      bool is_link;
      WrittenCopy written;
      std::string failure;
    };
    auto copying = std::make_shared<Copying>(Copying{frame.source,
                                                     frame.copies,
                                                     frame.new_folder,
                                                     name,
                                                     path,
                                                     frame.taken,
                                                     is_link,
                                                     {},
                                                     {}});
    // The folders the pool's copies hold open are bounded, whatever the tree's
    // width: the walk waits for copies of folders it has left.
    if (!InPool(copying->source.get()) || !InPool(copying->copies.get())) {
      pool_.WaitUntil([this] { return folders_in_pool_ + 2 <= PoolFolderBound(); });
    }
    Count(copying->source.get(), 1);
    Count(copying->copies.get(), 1);
    if (copying->in_new) Count(copying->in_new.get(), 1);
    pool_.Submit(
        [this, copying]() -> CopyPool::Outcome {
          try {
            copying->written =
                WriteCopy(*copying->source, copying->name.c_str(), *copying->copies,
                          copying->name.c_str(), copying->is_link, copying->taken,
                          copying->in_new != nullptr);
          } catch (const std::exception& e) {
            copying->failure = e.what();
            if (copying->failure.empty()) copying->failure = kUnknownError;
          } catch (...) {
            copying->failure = kUnknownError;
          }
          // The worker lets go of the folders here; the outcome holds them.
          return [this, copying = std::move(copying)] { Copied(*copying); };
        },
        size);
  }

  // The outcome of a copy handed to the pool, on the walk's thread.
  template <typename Copying>
  void Copied(Copying& copying) {
    if (copying.failure.empty()) {
      try {
        job_.Add(copying.path, copying.copies, std::move(copying.written.temp),
                 copying.name, copying.written.size, std::move(copying.written.open),
                 copying.in_new);
      } catch (const std::exception& e) {
        Fail(copying.path, e.what());
      }
    } else {
      Fail(copying.path, copying.failure);
    }
    Count(copying.source.get(), -1);
    Count(copying.copies.get(), -1);
    copying.source.reset();
    if (copying.in_new) {
      Count(copying.in_new.get(), -1);
      const auto waiting = std::find(awaiting_.begin(), awaiting_.end(), copying.in_new);
      if (waiting != awaiting_.end() && !InPool(copying.in_new.get())) {
        awaiting_.erase(waiting);
        job_.PlaceNewFolder(copying.in_new);
      }
    }
  }

  // How many copies handed to the pool and not yet the job's use folder (a
  // source or copies folder, or a new folder).
  void Count(const OpenFolder* folder, int change) {
    if (Count(static_cast<const void*>(folder), change)) folders_in_pool_ += change;
  }
  void Count(const CopyJob::NewFolder* folder, int change) {
    Count(static_cast<const void*>(folder), change);
  }
  // True when folder came into the pool or left it.
  bool Count(const void* folder, int change) {
    const int count = in_pool_[folder] += change;
    if (count == 0) in_pool_.erase(folder);
    return count == change || count == 0;
  }
  // As many as the job may hold for its pending copies, and at least one pair.
  static std::size_t PoolFolderBound() {
    static const std::size_t most = std::max<std::size_t>(2, PendingFolderBudget() / 4);
    return most;
  }
  bool InPool(const void* folder) const { return in_pool_.count(folder) != 0; }

  CopyJob& job_;
  const std::int64_t grain_;
  const CopyFailure& failed_;
  const std::vector<std::string>& pass_over_;
  std::string* const current_file_;
  std::vector<Frame> frames_;
  // Levels past the held ones whose copies folder is still open.
  std::vector<std::size_t> copies_held_;
  bool clean_ = true;
  // A run was cut off: leftovers are looked for in every folder.
  bool sweep_ = false;
  std::unordered_map<const void*, int> in_pool_;
  // The distinct open folders of in_pool_.
  std::size_t folders_in_pool_ = 0;
  // New folders the walk has left whose copies are still in the pool.
  std::vector<std::shared_ptr<CopyJob::NewFolder>> awaiting_;
  bool look_ahead_ = false;
  // Look-aheads handed to the helpers and not done yet.
  std::size_t look_ahead_queued_ = 0;
  // As many helpers as descriptors allow: each holds two folders open.
  const unsigned look_ahead_threads_ = static_cast<unsigned>(std::min<std::size_t>(
      kLookAheadThreads, std::max<std::size_t>(1, PendingFolderBudget() / 8)));
  unsigned look_ups_ = 0;
  Timings first_in_folder_;
  Timings every_;
  // Last: their workers end before anything they report to.
  CopyPool pool_;
  CopyPool look_ahead_pool_{look_ahead_threads_, look_ahead_threads_};
};

// folder as a root, ending with a separator.
std::shared_ptr<const OpenFolder> OpenRoot(const std::string& folder) {
  std::string path = folder;
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return std::make_shared<const OpenFolder>(path);
}

}  // namespace

bool MirrorTree(CopyJob& job, std::shared_ptr<const OpenFolder> source,
                std::shared_ptr<const OpenFolder> copies, bool copies_new,
                std::int64_t grain, const CopyFailure& failed,
                const std::vector<std::string>& pass_over, std::string* current_file) {
  return Walk(job, grain, failed, pass_over, current_file)
      .Run(std::move(source), std::move(copies), copies_new);
}

bool CopyOneFile(CopyJob& job, const std::string& source, const std::string& target) {
  const std::string folder = ExtractFolder(target);
  if (!DirectoryExists(folder)) MakeFolderChain(job, folder);
  const std::string source_folder = ExtractFolder(source);
  const OpenFolder from(source_folder.empty() ? std::string(".") + kPathSeparator
                                              : source_folder);
  const auto to = OpenRoot(folder);
  const std::string name = source.substr(source_folder.size());
  const auto state = from.State(name.c_str());
  PlaceCopy(job, from, name.c_str(), to, target.substr(folder.size()).c_str(), source,
            state && state->kind == FileState::Kind::kLink, {});
  return true;
}

bool CopyOneFile(const std::string& source, const std::string& target,
                 JobCounts* counts) {
  std::string failure;
  {
    CopyJob job(
        ExtractFolder(target),
        [&](const std::string&, const std::string& reason) { failure = reason; }, counts);
    CopyOneFile(job, source, target);
    job.Finish();
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  return true;
}

bool CopyDirectoryTree(CopyJob& job, const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over) {
  const std::string parent_path = ExtractFolder(to);
  job.CheckNewFolderPlace(WithoutTrailingSeparator(parent_path));
  const auto parent = OpenRoot(parent_path);
  const std::string name = to.substr(parent_path.size());
  if (!parent->MakeFolder(name.c_str())) {
    failed(from, LastSystemErrorText());
    return false;
  }
  auto copies = std::make_shared<const OpenFolder>(*parent, name.c_str());
  auto source = OpenRoot(from);
  if (source->ok()) copies->TakeRights(*source);
  return MirrorTree(job, std::move(source), std::move(copies), true, 1, failed,
                    pass_over.empty() ? std::vector<std::string>()
                                      : std::vector<std::string>{std::string(pass_over)});
}

bool CopyDirectoryTree(const std::string& from, const std::string& to,
                       const CopyFailure& failed, std::string_view pass_over,
                       JobCounts* counts) {
  bool clean = true;
  CopyJob job(
      ExtractFolder(to),
      [&](const std::string& path, const std::string& reason) {
        failed(path, reason);
        clean = false;
      },
      counts);
  clean = CopyDirectoryTree(job, from, to, failed, pass_over) && clean;
  job.Finish();
  return clean;
}

}  // namespace bv
