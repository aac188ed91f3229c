/*
 * Puts kept copies from a pair's mirror and version folders back on disk, either as of a chosen
 * time or from the mirror; it can also list the kept contents of one file. Restore maps the user's
 * path with LocateKept, opens the same relative folder in every origin from KeptOrigins, and picks
 * a destination: a fresh "<name>.restored-<stamp>" beside the source, or a place below --to.
 * Restorer then walks the origins in parallel. Folder merges their listings by name, File chooses
 * one candidate per name and copies it under a temporary name, Place flushes a folder's copies and
 * renames them, and SubFolder recurses. Every outcome goes to the line sink and into
 * RestoreCounts, whose failed count sets the exit code.
 */
#include "service/recovery/restore.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/read_stream.h"
#include "platform/text.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {
namespace {

using Sink = std::function<void(const std::string&)>;
using Held = std::shared_ptr<const OpenFolder>;

// Reads exactly count digits, so "2026-3-2" fails at the month. text advances only on success,
// though value may already hold partial digits after a failure.
bool ReadDigits(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool Skip(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The folder below root that the names lead to, never through a link; null
// when one of them is missing or no folder.
Held OpenChain(const std::string& root, const std::vector<std::string>& names) {
  // Each step opens the next name inside the folder opened so far; the first folder that is not ok
  // ends the walk with null.
  auto folder = std::make_shared<const OpenFolder>(root);
  for (const auto& name : names) {
    if (!folder->ok()) return nullptr;
    folder = std::make_shared<const OpenFolder>(*folder, name.c_str());
  }
  return folder->ok() ? folder : nullptr;
}

// True when a is at or before b; nanoseconds are compared only when the seconds are equal.
bool At(const FileTime& a, const FileTime& b) {
  return a.seconds < b.seconds ||
         (a.seconds == b.seconds && a.nanoseconds <= b.nanoseconds);
}

bool Later(const FileTime& a, const FileTime& b) { return !At(a, b); }

// Files and links are the only kinds a restore can take; links are copied as links.
bool IsKeptEntry(const FileState& state) {
  return state.kind == FileState::Kind::kFile || state.kind == FileState::Kind::kLink;
}

// One kept content of a name: the origin it lies in and what it is there.
struct Candidate {
  std::size_t origin;
  FileState state;
};

// A copy of a file waiting in its destination under a temporary name.
struct PendingCopy {
  std::string temp;
  std::string name;
  std::uint64_t size;
  bool link;
  std::string line;
};

class Restorer {
 public:
  Restorer(const std::vector<KeptOrigin>& origins, std::optional<FileTime> limit,
           const RestoreRequest& request, const Sink& line, RestoreCounts& counts)
      : origins_(origins),
        limit_(limit),
        request_(request),
        line_(line),
        counts_(counts) {}

  // The kept content a restore takes of a name, if any. With a date, the
  // newest one written at or before it; without, the mirror's copy. Copies
  // that verify found damaged are never taken.
  std::optional<Candidate> Choose(const std::vector<Candidate>& candidates) const {
    // Example with a limit of 2026-03-03 13:00. The mirror's c.txt, written at 15:00, is later and
    // skipped. The copy kept by 20-00-00, written at 08:00, becomes best. The copy kept by
    // 12-00-00, written on 03-01, is older and loses. So the morning content is taken.
    std::optional<Candidate> best;
    for (const auto& c : candidates) {
      if (IsDamagedCopy(c.state.written)) continue;
      if (limit_ && Later(c.state.written, *limit_)) continue;
      // Without a date, an undamaged mirror copy wins at once. When the mirror copy is damaged,
      // the loop goes on and takes the newest-written version instead.
      if (!limit_ && c.origin == 0) return c;
      // Origins come newest first, so an equal time keeps the newer backup's.
      if (!best || Later(c.state.written, best->state.written)) best = c;
    }
    return best;
  }

  // Restores what the folders from (one per origin, null where the origin
  // lacks it) hold into dest, whose path is dest_path; source is the
  // source's folder of today, null when it is gone.
  void Folder(const std::vector<Held>& from, const Held& dest,
              const std::string& dest_path, const Held& source,
              const std::string& relative) {
    struct Entry {
      std::vector<Candidate> files;
      bool folder = false;
    };
    // std::map keeps names sorted, so entries are handled in name order. A name present in several
    // origins becomes one entry, and it may carry both a folder flag and file candidates when the
    // origins disagree.
    std::map<std::string, Entry> entries;
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (!from[i]) continue;
      std::vector<std::pair<std::string, bool>> names;
      const bool listed = from[i]->List([&](const FolderEntry& entry) {
        // Temporary names are left out so they are never restored.
        if (IsDotEntry(entry.name) || IsTempName(entry.name)) return;
        names.emplace_back(entry.name, entry.is_folder && !entry.is_folder_link);
      });
      // A folder that cannot be listed counts as one failure, but the other origins are still
      // merged.
      if (!listed) {
        Fail(from[i]->Path(), LastSystemErrorText());
        continue;
      }
      for (const auto& [name, is_folder] : names) {
        Entry& entry = entries[name];
        if (is_folder) {
          entry.folder = true;
        } else if (const auto state = from[i]->State(name.c_str());
                   state && IsKeptEntry(*state)) {
          entry.files.push_back({i, *state});
        }
      }
    }
    // All files of this folder are copied first and placed together by Place, before any subfolder
    // is entered.
    std::vector<PendingCopy> pending;
    for (const auto& [name, entry] : entries) {
      if (entry.files.empty()) continue;
      File(from, name, entry.files, dest, dest_path, source, Join(relative, name),
           pending);
    }
    Place(dest, dest_path, pending);
    for (const auto& [name, entry] : entries) {
      if (!entry.folder) continue;
      // children stays index-aligned with from, holding null where an origin lacks the subfolder
      // or cannot open it. Candidate.origin indexes both origins_ and from, so this alignment must
      // hold.
      std::vector<Held> children(from.size());
      for (std::size_t i = 0; i < from.size(); ++i) {
        if (!from[i] || !from[i]->HasFolder(name.c_str())) continue;
        auto child = std::make_shared<const OpenFolder>(*from[i], name.c_str());
        if (child->ok()) children[i] = std::move(child);
      }
      // The source's current subfolder is followed alongside, so File can tell which names are
      // gone from the source now.
      Held source_child;
      if (source && source->HasFolder(name.c_str())) {
        source_child = std::make_shared<const OpenFolder>(*source, name.c_str());
      }
      SubFolder(children, dest, dest_path, name, source_child, Join(relative, name));
    }
  }

  // Restores the folders from into the folder name of dest (made when
  // missing, and given the rights of its kept copy once it is filled).
  void SubFolder(const std::vector<Held>& from, const Held& dest,
                 const std::string& dest_path, const std::string& name,
                 const Held& source, const std::string& relative) {
    const std::string path = dest_path + name + kPathSeparator;
    Held child;
    bool made = false;
    // child stays null when dest is null, or when the folder is missing and this is a dry run.
    // File then only counts and reports.
    if (dest) {
      if (const auto state = dest->State(name.c_str())) {
        if (state->kind != FileState::Kind::kFolder) {
          Fail(path, "已存在且不是目录");
          return;
        }
        child = std::make_shared<const OpenFolder>(*dest, name.c_str());
      } else if (!request_.dry_run) {
        if (!dest->MakeFolder(name.c_str())) {
          Fail(path, LastSystemErrorText());
          return;
        }
        made = true;
        child = std::make_shared<const OpenFolder>(*dest, name.c_str());
      }
      if (child && !child->ok()) {
        Fail(path, child->Error());
        return;
      }
    }
    // restored counts the whole subtree, so comparing it with before shows whether anything landed
    // below this folder.
    const std::uint64_t before = counts_.restored;
    Folder(from, child, path, source, relative);
    // Only a folder made here is removed or given rights; a folder that already existed is left as
    // it was.
    if (!made) return;
    if (counts_.restored == before) {
      // Everything in it is newer than the date: the folder was not there yet.
      child.reset();
      dest->RemoveFolder(name.c_str());
      return;
    }
    // Only the first origin holding the folder gives its rights, which is the mirror when it has
    // the folder. The break ends the loop after one try, whether or not TakeRights succeeded.
    for (const auto& kept : from) {
      if (!kept) continue;
      if (!child->TakeRights(*kept)) Fail(path, LastSystemErrorText());
      break;
    }
  }

  // Decides on the file name and, unless this is a dry run, copies its
  // chosen content into dest under a temporary name.
  void File(const std::vector<Held>& from, const std::string& name,
            const std::vector<Candidate>& candidates, const Held& dest,
            const std::string& dest_path, const Held& source, const std::string& relative,
            std::vector<PendingCopy>& pending) {
    const auto chosen = Choose(candidates);
    const std::string target = dest_path + name;
    // No candidate means every one was damaged or written after the limit. Both cases count as
    // newer, and the line names the damaged case only when all of them were damaged; a mix of
    // damaged and later copies reports "later".
    if (!chosen) {
      ++counts_.newer;
      bool all_damaged = true;
      for (const auto& c : candidates) all_damaged &= IsDamagedCopy(c.state.written);
      line_("未恢复[" + relative + "]:" +
            (all_damaged ? std::string("备份中只有校验发现损坏的副本")
                         : "所有保留的版本都晚于" + as_of_text_));
      return;
    }
    // origin and kept are looked up by the same index, which holds only because from lines up with
    // origins_.
    const KeptOrigin& origin = origins_[chosen->origin];
    const OpenFolder& kept = *from[chosen->origin];
    // An existing folder at the name is always refused; an existing file is refused only without
    // --overwrite.
    if (dest) {
      if (const auto existing = dest->State(name.c_str())) {
        if (existing->kind == FileState::Kind::kFolder) {
          Fail(target, "已存在且是目录");
          return;
        }
        if (!request_.overwrite) {
          Fail(target, "已存在,未覆盖(加--overwrite覆盖)");
          return;
        }
      }
    }
    const bool link = chosen->state.kind == FileState::Kind::kLink;
    std::string text =
        std::string(request_.dry_run ? "将恢复[" : "已恢复[") + target + "],取自" +
        (origin.version.empty() ? std::string("镜像")
                                : "备份" + origin.version + "保留的版本") +
        "[" + kept.Path() + name + "],修改时间" + LocalTimeText(chosen->state.written);
    // A null source means the source folder itself is gone, so every name counts as not in the
    // source.
    if (!source || !source->State(name.c_str())) {
      // The mirror keeps no record of deletions, so what is gone now may
      // have been gone on that date already.
      ++counts_.not_in_source;
      text += ";源目录中已没有此文件,可能在此日期之前已删除或改名";
    }
    // Counted as restored without copying, so a dry run's summary matches what a real run would
    // copy.
    if (request_.dry_run || !dest) {
      ++counts_.restored;
      counts_.bytes += chosen->state.size;
      line_(text);
      return;
    }
    try {
      // Four tries at most, each with a new temporary name. Only a name clash is retried; a kept
      // copy changing during the copy, or a fourth clash, is a failure.
      for (int attempt = 0;; ++attempt) {
        const std::string temp = NewTempName();
        // size starts as the kept size and may be updated by CopyFileFrom; for a link it stays the
        // kept size.
        std::uint64_t size = chosen->state.size;
        const NewCopy done =
            link ? dest->CopyLinkFrom(kept, name.c_str(), temp.c_str())
                 : dest->CopyFileFrom(kept, name.c_str(), temp.c_str(), &size);
        if (done == NewCopy::kTargetExists && attempt < 3) continue;
        if (done != NewCopy::kDone) {
          Fail(target, done == NewCopy::kSourceChanged ? "保留的副本在恢复时被改动"
                                                       : "临时文件名已被占用");
          return;
        }
        // The copy stays under its temporary name until Place renames it. The report line waits
        // with it, so the line is printed only after the rename succeeds.
        pending.push_back({temp, name, size, link, std::move(text)});
        return;
      }
    } catch (const std::exception& e) {
      Fail(target, e.what());
    }
  }

  // Flushes the copies of one folder together, then renames each into place.
  void Place(const Held& dest, const std::string& dest_path,
             std::vector<PendingCopy>& pending) {
    if (pending.empty()) return;
    std::vector<FolderFile> files;
    for (const auto& copy : pending) {
      // Links are not flushed; only copies of regular files are.
      if (!copy.link) files.push_back({dest.get(), copy.temp});
    }
    try {
      // One flush for the whole folder. If it throws, every pending copy in the folder is removed
      // and counted as failed.
      FlushFiles(files);
    } catch (const std::exception& e) {
      for (const auto& copy : pending) {
        dest->RemoveFile(copy.temp.c_str());
        Fail(dest_path + copy.name, e.what());
      }
      pending.clear();
      return;
    }
    for (const auto& copy : pending) {
      try {
        // A file is counted and its line printed only after its own rename succeeds; a failed
        // rename removes the temporary copy.
        dest->Rename(copy.temp.c_str(), copy.name.c_str());
        ++counts_.restored;
        counts_.bytes += copy.size;
        line_(copy.line);
      } catch (const std::exception& e) {
        dest->RemoveFile(copy.temp.c_str());
        Fail(dest_path + copy.name, e.what());
      }
    }
    // Cleared so the same copies cannot be placed twice.
    pending.clear();
  }

  // Every failure passes through here, so counts_.failed alone decides whether Restore returns 1.
  void Fail(const std::string& path, const std::string& reason) {
    ++counts_.failed;
    line_("恢复失败[" + path + "],原因:" + reason);
  }

  // Set only when a date is given. It is the text File puts in its "all later than" line.
  void SetAsOfText(std::string text) { as_of_text_ = std::move(text); }

  static std::string Join(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + kPathSeparator + name;
  }

 private:
  // These references mean a Restorer must not outlive the origins, request, sink and counts that
  // Restore passes in.
  const std::vector<KeptOrigin>& origins_;
  // Empty means take the mirror's copies; set, it means take the newest copy written at or before
  // this time.
  std::optional<FileTime> limit_;
  const RestoreRequest& request_;
  const Sink& line_;
  RestoreCounts& counts_;
  std::string as_of_text_;
};

// A name beside the source that nothing has yet: "<name>.restored-<stamp>",
// numbered when that is taken.
std::string FreeRestoreName(const std::string& parent, const std::string& name,
                            const DateTime& when) {
  // For example, an as-of of "2026-03-01" (23:59:59) on docs gives
  // "docs.restored-20260301-235959", then "-2", "-3" and so on while those names are taken.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  const std::string base = name + ".restored-" + stamp;
  std::string candidate = base;
  for (int n = 2; DirectoryExists(parent + candidate) || FileExists(parent + candidate);
       ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

std::string Summary(const RestoreCounts& c, bool dry_run) {
  return std::string(dry_run ? "恢复试运行统计:" : "恢复统计:") + "恢复文件" +
         std::to_string(c.restored) + "个,共" + std::to_string(c.bytes) +
         "字节,版本都晚于恢复日期未恢复" + std::to_string(c.newer) + "个,源目录中已没有" +
         std::to_string(c.not_in_source) + "个,失败" + std::to_string(c.failed) + "个";
}

}  // namespace

// Accepts yyyy-mm-dd, optionally followed by a space or T and then hh:mm or hh:mm:ss, every field
// exactly two digits except the year. A date alone means its last second, 23:59:59, so
// "2026-03-02" includes everything written that day.
std::optional<AsOf> ParseAsOf(std::string_view text) {
  AsOf result;
  DateTime& t = result.local;
  if (!ReadDigits(text, 4, t.year) || !Skip(text, '-') || !ReadDigits(text, 2, t.month) ||
      !Skip(text, '-') || !ReadDigits(text, 2, t.day) ||
      !IsValidDate(t.year, t.month, t.day)) {
    return std::nullopt;
  }
  if (text.empty()) {
    result.date_only = true;
    t.hour = 23, t.minute = 59, t.second = 59;
    return result;
  }
  // Anything after the date must start a time; "2026-03-02 " fails because no hour follows.
  if (!Skip(text, ' ') && !Skip(text, 'T')) return std::nullopt;
  if (!ReadDigits(text, 2, t.hour) || !Skip(text, ':') || !ReadDigits(text, 2, t.minute))
    return std::nullopt;
  // Seconds are optional, but once a colon follows the minutes two digits must come: "10:15:"
  // fails.
  if (!text.empty() && (!Skip(text, ':') || !ReadDigits(text, 2, t.second)))
    return std::nullopt;
  // Ranges are checked last, so "24:00" and "10:60" parse their digits and are then refused.
  if (!text.empty() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return result;
}

std::optional<FileTime> AsOfLimit(const AsOf& as_of) {
  auto limit = LocalToFileTime(as_of.local);
  // Nanoseconds are raised to the maximum, so a file written at 10:15:42.7 still counts as at or
  // before a limit of 10:15:42. The result is null when the local time cannot be converted.
  if (limit) limit->nanoseconds = 999999999;
  return limit;
}

std::string AsOfText(const AsOf& as_of) {
  char text[32];
  const DateTime& t = as_of.local;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second);
  return text;
}

int Restore(const std::vector<BackupPair>& pairs, const RestoreRequest& request,
            const Sink& line, RestoreCounts* counts, std::string* destination) {
  RestoreCounts own;
  // A local tally stands in when the caller passes no counts.
  RestoreCounts& c = counts ? *counts : own;
  const auto place = LocateKept(pairs, request.path);
  if (!place) {
    // Exit 2 means the request could not be carried out at all, 1 that some items failed, and 0
    // that all went well.
    line("恢复失败:[" + request.path + "]不在jdbak.ini的任何备份目录中");
    return 2;
  }
  std::optional<FileTime> limit;
  if (request.as_of) {
    limit = AsOfLimit(*request.as_of);
    if (!limit) {
      line("恢复失败:无法换算时间" + AsOfText(*request.as_of));
      return 2;
    }
  }
  const BackupPair& pair = *place->pair;
  const std::vector<KeptOrigin> origins = KeptOrigins(pair.mirror);
  std::vector<std::string> parents = SplitRelativePath(place->relative);
  std::string name;
  std::string source_parent;
  // An empty relative path means the pair's whole source folder. Then name is the source's last
  // folder name, and the parent is the folder above it. Otherwise the last name is the item and
  // the names before it lead to its folder.
  if (parents.empty()) {
    name = LastDirName(pair.source);
    source_parent = ExtractFolder(WithoutTrailingSeparator(pair.source));
  } else {
    name = parents.back();
    parents.pop_back();
    source_parent = pair.source;
    for (const auto& part : parents) source_parent += part + kPathSeparator;
  }

  // The item itself, in each origin: a folder, or the file's folder.
  std::vector<Held> from(origins.size());
  std::vector<Candidate> candidates;
  // The item is a folder when the whole source is asked for, or when any origin has a folder by
  // that name. A file by the same name in another origin is then ignored.
  bool is_folder = place->relative.empty();
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (place->relative.empty()) {
      from[i] = OpenChain(origins[i].root, {});
      continue;
    }
    from[i] = OpenChain(origins[i].root, parents);
    if (from[i] && from[i]->HasFolder(name.c_str())) is_folder = true;
  }
  // Narrows each origin from the parent folder down to the item folder, with null where it is
  // absent.
  if (is_folder && !place->relative.empty()) {
    for (auto& folder : from) {
      if (folder && folder->HasFolder(name.c_str())) {
        auto child = std::make_shared<const OpenFolder>(*folder, name.c_str());
        folder = child->ok() ? std::move(child) : nullptr;
      } else {
        folder = nullptr;
      }
    }
  } else if (!is_folder) {
    for (std::size_t i = 0; i < origins.size(); ++i) {
      if (!from[i]) continue;
      if (const auto state = from[i]->State(name.c_str()); state && IsKeptEntry(*state))
        candidates.push_back({i, *state});
    }
  }
  // Something is kept if a file has at least one candidate, or a folder exists in some origin;
  // otherwise the result is exit 2.
  bool kept_any = !candidates.empty();
  for (const auto& folder : from) kept_any |= is_folder && folder != nullptr;
  if (!kept_any) {
    line("恢复失败:备份中没有[" + request.path + "]");
    return 2;
  }

  // Where it goes: into a new folder beside the source, or below --to.
  std::string parent;
  std::string folder_name;
  bool new_folder = true;
  if (request.to.empty()) {
    parent = source_parent;
    if (!DirectoryExists(parent)) {
      line("恢复失败:目录[" + parent + "]不存在,请用--to指定恢复到哪里");
      return 2;
    }
    // The stamp uses the as-of time when one is given, and otherwise the environment's current
    // time.
    const DateTime when = request.as_of ? request.as_of->local : CurrentEnv().Now();
    folder_name = FreeRestoreName(parent, name, when);
  } else {
    const auto to = ResolveFolder(request.to);
    if (!to || !DirectoryExists(*to)) {
      line("恢复失败:目录[" + request.to + "]不存在");
      return 2;
    }
    // With --to, a folder lands at <to>/<name>. A file goes straight into --to, so "/x/out/" is
    // split into parent "/x/" and folder_name "out", and no new folder is made.
    if (is_folder) {
      parent = *to;
      folder_name = name;
    } else {
      parent = ExtractFolder(WithoutTrailingSeparator(*to));
      folder_name = LastDirName(*to);
      new_folder = false;
    }
  }
  const std::string dest_path = parent + folder_name + kPathSeparator;
  if (destination) *destination = WithoutTrailingSeparator(dest_path);
  line("开始恢复[" + request.path + "]" +
       (request.as_of ? ",截至" + AsOfText(*request.as_of)
                      : std::string(",取镜像中的副本")) +
       ",恢复到[" + dest_path + "]" + (request.dry_run ? ",试运行,不写入" : ""));

  Restorer restorer(origins, limit, request, line, c);
  if (request.as_of) restorer.SetAsOfText(AsOfText(*request.as_of));
  // The parent is opened before anything is written; if it cannot be opened, the result is exit 2.
  const auto parent_folder = std::make_shared<const OpenFolder>(parent);
  if (!parent_folder->ok()) {
    line("恢复失败:[" + parent + "]无法打开,原因:" + parent_folder->Error());
    return 2;
  }
  // Opens the source's parent alone; null when it is gone, in which case every name is reported as
  // missing from the source.
  const Held source_parent_folder = OpenChain(source_parent, {});
  if (is_folder) {
    Held source;
    if (source_parent_folder && source_parent_folder->HasFolder(name.c_str()))
      source = std::make_shared<const OpenFolder>(*source_parent_folder, name.c_str());
    // A folder goes through SubFolder, so the destination folder is made, filled, removed when
    // nothing landed, and given rights like any subfolder.
    restorer.SubFolder(from, parent_folder, parent, folder_name, source, name);
  } else if (new_folder) {
    // A file alone gets a new folder of its own, with the rights its folder
    // had in the backup.
    Held dest;
    if (!request.dry_run) {
      if (!parent_folder->MakeFolder(folder_name.c_str())) {
        line("恢复失败:无法创建目录[" + dest_path + "],原因:" + LastSystemErrorText());
        return 2;
      }
      dest = std::make_shared<const OpenFolder>(*parent_folder, folder_name.c_str());
    }
    std::vector<PendingCopy> pending;
    restorer.File(from, name, candidates, dest, dest_path, source_parent_folder, name,
                  pending);
    if (dest) {
      restorer.Place(dest, dest_path, pending);
      // No file restored into the new folder means it stays empty, so it is removed again.
      if (c.restored == 0) {
        dest.reset();
        parent_folder->RemoveFolder(folder_name.c_str());
      } else {
        for (const auto& kept : from) {
          if (kept) {
            // Unlike in SubFolder, a TakeRights failure here is not reported.
            dest->TakeRights(*kept);
            break;
          }
        }
      }
    }
  } else {
    // A file restored straight into an existing --to folder.
    const Held dest =
        std::make_shared<const OpenFolder>(*parent_folder, folder_name.c_str());
    if (!dest->ok()) {
      line("恢复失败:[" + dest_path + "]无法打开,原因:" + dest->Error());
      return 2;
    }
    std::vector<PendingCopy> pending;
    restorer.File(from, name, candidates, dest, dest_path, source_parent_folder, name,
                  pending);
    restorer.Place(dest, dest_path, pending);
  }
  line(Summary(c, request.dry_run));
  return c.failed > 0 ? 1 : 0;
}

bool ListKept(const std::vector<BackupPair>& pairs, const std::string& path,
              std::vector<KeptContent>& kept) {
  const auto place = LocateKept(pairs, path);
  // The path must lie below a pair's folders and name something under them; the whole folder, or a
  // path outside every pair, gives false.
  if (!place || place->relative.empty()) return false;
  std::vector<std::string> parents = SplitRelativePath(place->relative);
  const std::string name = parents.back();
  parents.pop_back();
  // One entry per origin holding the name as a file or link: mirror first, then versions newest
  // first. The result is true even when nothing is found.
  for (const auto& origin : KeptOrigins(place->pair->mirror)) {
    const Held folder = OpenChain(origin.root, parents);
    if (!folder) continue;
    if (const auto state = folder->State(name.c_str()); state && IsKeptEntry(*state))
      kept.push_back({origin.version, folder->Path() + name, *state});
  }
  return true;
}

}  // namespace bv
