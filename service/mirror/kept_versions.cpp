#include "service/mirror/kept_versions.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/text.h"
#include "service/mirror/path_mapping.h"

namespace bv {

const std::string_view kVersionsSuffix = ".versions";

namespace {

// Levels of version folders held open between copies (see VersionLevel).
constexpr std::size_t kHeldVersionLevels = 4;

std::optional<DateTime> ParseVersionFolderName(const char* name) {
  DateTime t;
  char end = 0;
  if (std::strlen(name) != 19 ||
      std::sscanf(name, "%4d-%2d-%2d %2d-%2d-%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &end) != 6 ||
      VersionFolderName(t) != name || !IsValidDate(t.year, t.month, t.day)) {
    return std::nullopt;
  }
  return t;
}

// The last name of a path without a trailing separator.
std::string LastName(const std::string& path) {
  return path.substr(ExtractFolder(path).size());
}

}  // namespace

void CopyJob::KeepReplacedCopies(std::shared_ptr<const OpenFolder> mirror,
                                 std::string versions_parent, std::string versions_name,
                                 std::string version_name) {
  mirror_ = std::move(mirror);
  versions_parent_ = std::move(versions_parent);
  versions_name_ = std::move(versions_name);
  version_name_ = std::move(version_name);
  version_levels_.clear();
}

namespace {

// The subfolder name of parent, made private and given the rights of
// rights_from (when given) when missing. Throws with the reason when it cannot be had, or
// kTargetNotAFolder when something else (a link) is there.
std::shared_ptr<const OpenFolder> Subfolder(const CopyJob& job, const OpenFolder& parent,
                                            const char* name,
                                            const OpenFolder* rights_from) {
  bool made = false;
  if (!parent.State(name)) {
    job.CheckNewFolderPlace(parent);
    made = parent.MakeFolder(name);
    // Another job may have made it a moment ago.
    if (!made && !parent.State(name)) throw std::runtime_error(LastSystemErrorText());
  }
  const auto state = parent.State(name);
  if (!state || state->kind != FileState::Kind::kFolder) {
    throw std::runtime_error(std::string(kTargetNotAFolder));
  }
  auto folder = std::make_shared<const OpenFolder>(parent, name);
  if (!folder->ok()) throw std::runtime_error(folder->Error());
  if (made && rights_from != nullptr) folder->TakeRights(*rights_from);
  return folder;
}

// The second after time, for the next name of a version folder.
DateTime NextSecond(DateTime time) {
  if (++time.second < 60) return time;
  time.second = 0;
  if (++time.minute < 60) return time;
  time.minute = 0;
  if (++time.hour < 24) return time;
  time.hour = 0;
  if (IsValidDate(time.year, time.month, ++time.day)) return time;
  time.day = 1;
  if (++time.month <= 12) return time;
  time.month = 1;
  ++time.year;
  return time;
}

// Makes the version folder of this backup in versions, under name, or where
// a folder of that name exists already (anyone who could write there may
// have planted it, with her own rights and entries), under the name of the
// next second that is free: only a folder this call made is filled. name
// receives the name used.
std::shared_ptr<const OpenFolder> NewVersionFolder(const CopyJob& job,
                                                   const OpenFolder& versions,
                                                   std::string& name,
                                                   const OpenFolder& like) {
  job.CheckNewFolderPlace(versions);
  auto time = ParseVersionFolderName(name.c_str());
  for (int attempt = 0;; ++attempt) {
    if (versions.MakeFolder(name.c_str())) break;
    const std::string reason = LastSystemErrorText();
    if (!time || attempt == 100 || !versions.State(name.c_str()))
      throw std::runtime_error(reason);
    time = NextSecond(*time);
    name = VersionFolderName(*time);
  }
  auto folder = std::make_shared<const OpenFolder>(versions, name.c_str());
  if (!folder->ok()) throw std::runtime_error(folder->Error());
  if (!folder->MakeServiceOwned(like)) throw std::runtime_error(LastSystemErrorText());
  return folder;
}

}  // namespace

std::shared_ptr<const OpenFolder> CopyJob::VersionFolder(const OpenFolder& copies) {
  const std::string relative = copies.Path().substr(mirror_->Path().size());
  if (version_levels_.empty()) {
    const OpenFolder parent(versions_parent_);
    if (!parent.ok()) throw std::runtime_error(parent.Error());
    // The versions folder is the service's alone, whoever made it: nobody
    // else may add to it, or plant the folder a later backup keeps its
    // copies in.
    const auto versions = Subfolder(*this, parent, versions_name_.c_str(), nullptr);
    if (!versions->MakeServiceOwned(*mirror_))
      throw std::runtime_error(LastSystemErrorText());
    version_levels_.push_back(
        {"", mirror_, NewVersionFolder(*this, *versions, version_name_, *mirror_)});
  }
  // Back up to the deepest level that leads to this folder; the first
  // always does.
  const auto leads_here = [&relative](const std::string& level) {
    return relative.compare(0, level.size(), level) == 0;
  };
  while (!leads_here(version_levels_.back().relative)) version_levels_.pop_back();
  for (std::size_t at = version_levels_.back().relative.size(); at < relative.size();) {
    const std::size_t end = relative.find(kPathSeparator, at);
    const std::string name = relative.substr(at, end - at);
    at = end == std::string::npos ? relative.size() : end + 1;
    if (name.empty()) continue;
    const VersionLevel& above = version_levels_.back();
    auto mirrored = std::make_shared<const OpenFolder>(*above.mirrored, name.c_str());
    auto kept = Subfolder(*this, *above.kept, name.c_str(), mirrored.get());
    // A deep tree holds only the last levels open, and the first, as the walk
    // does.
    if (version_levels_.size() > kHeldVersionLevels) {
      version_levels_.erase(version_levels_.begin() + 1);
    }
    version_levels_.push_back(
        {relative.substr(0, at), std::move(mirrored), std::move(kept)});
  }
  return version_levels_.back().kept;
}

void CopyJob::Place(const Pending& copy) {
  // Written under its own name into a folder that is placed whole.
  if (copy.in_new) return;
  const OpenFolder& folder = *copy.folder;
  const char* name = copy.name.c_str();
  const auto replaced =
      mirror_ != nullptr &&
              folder.Path().compare(0, mirror_->Path().size(), mirror_->Path()) == 0
          ? folder.State(name)
          : std::nullopt;
  if (!replaced || (replaced->kind != FileState::Kind::kFile &&
                    replaced->kind != FileState::Kind::kLink)) {
    folder.Rename(copy.temp.c_str(), name, nullptr, nullptr, &copy.open);
    return;
  }
  const auto kept = VersionFolder(folder);
  // Two backups that started within one second share a version folder; the
  // later one keeps its copy beside the earlier one's, numbered.
  for (int n = 1; n < 100; ++n) {
    const std::string kept_name =
        n == 1 ? copy.name : copy.name + "." + std::to_string(n);
    switch (folder.Link(name, *kept, kept_name.c_str())) {
      case NewLink::kDone:
        folder.Rename(copy.temp.c_str(), name, kept.get(), kept_name.c_str(), &copy.open);
        return;
      case NewLink::kUnsupported:
        if (kept->State(kept_name.c_str())) continue;
        // Without hard links the copy's name is empty for a moment, but the
        // old copy is always somewhere.
        folder.MoveTo(name, *kept, kept_name.c_str());
        folder.Rename(copy.temp.c_str(), name, nullptr, nullptr, &copy.open);
        return;
      case NewLink::kExists:
        continue;
      case NewLink::kFailed:
        throw std::runtime_error(LastSystemErrorText());
    }
  }
  throw std::runtime_error(LastSystemErrorText());
}

std::string VersionFolderName(const DateTime& start) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d", start.year,
                start.month, start.day, start.hour, start.minute, start.second);
  return name;
}

namespace {

// True when more than days whole days lie between from and to.
bool OlderThan(const DateTime& from, const DateTime& to, int days) {
  const long long whole = DaysBetween(from, to);
  if (whole != days) return whole > days;
  const auto time_of_day = [](const DateTime& t) {
    return (t.hour * 60 + t.minute) * 60 + t.second;
  };
  return time_of_day(to) > time_of_day(from);
}

// Removes the subfolder name of parent and all it holds, relative to held
// folders, level by level on the heap, as systemd's rm_rf_children does: a
// subfolder is entered only by an open that refuses links, so one swapped for
// a link while the removal runs is removed as the link it is, and nothing it
// leads to is touched. On failure, reason holds the first failure's reason.
bool RemoveTree(const OpenFolder& parent, const std::string& name, std::string& reason) {
  struct Level {
    std::unique_ptr<OpenFolder> folder;
    std::string name;
    std::vector<std::string> subfolders;
  };
  bool ok = true;
  const auto fail = [&](const std::string& why) {
    if (ok) reason = why;
    ok = false;
  };
  std::vector<Level> levels;
  // Opens name in folder and lists it, removing everything but subfolders.
  const auto enter = [&](const OpenFolder& folder, const std::string& entered) {
    auto open = std::make_unique<OpenFolder>(folder, entered.c_str());
    if (!open->ok()) {
      // A link (or file) where the folder was: it goes as itself.
      const auto state = folder.State(entered.c_str());
      if (state && state->kind != FileState::Kind::kFolder) {
        if (!folder.RemoveFile(entered.c_str())) fail(LastSystemErrorText());
      } else {
        fail(open->Error());
      }
      return;
    }
    Level level{std::move(open), entered, {}};
    const bool listed = level.folder->List([&](const FolderEntry& entry) {
      if (entry.is_folder && IsDotEntry(entry.name)) return;
      if (entry.is_folder && !entry.is_folder_link) {
        level.subfolders.emplace_back(entry.name);
      } else if (!level.folder->RemoveFile(entry.name)) {
        fail(LastSystemErrorText());
      }
    });
    if (!listed) fail(LastSystemErrorText());
    levels.push_back(std::move(level));
  };
  enter(parent, name);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (!top.subfolders.empty()) {
      const std::string next = std::move(top.subfolders.back());
      top.subfolders.pop_back();
      enter(*top.folder, next);
      continue;
    }
    const std::string done = top.name;
    levels.pop_back();
    const OpenFolder& above = levels.empty() ? parent : *levels.back().folder;
    if (!above.RemoveFolder(done.c_str())) fail(LastSystemErrorText());
  }
  return ok;
}

}  // namespace

std::vector<std::string> OldVersionFolders(const std::vector<std::string>& names,
                                           const DateTime& now, int keep_days,
                                           std::vector<std::string>& dated_ahead) {
  // The names sort as their times do, so the newest is the greatest. One
  // dated after now is no backup's (the clock's fault, or planted to have
  // the real history removed): never the newest.
  const std::string* newest = nullptr;
  const std::string now_name = VersionFolderName(now);
  for (const auto& name : names) {
    if (ParseVersionFolderName(name.c_str()) && name <= now_name &&
        (newest == nullptr || name > *newest)) {
      newest = &name;
    }
  }
  std::vector<std::string> old;
  for (const auto& name : names) {
    const auto made = ParseVersionFolderName(name.c_str());
    if (!made || &name == newest) continue;
    if (name > now_name) {
      dated_ahead.push_back(name);
    } else if (OlderThan(*made, now, keep_days)) {
      old.push_back(name);
    }
  }
  return old;
}

void RemoveOldVersions(const std::string& versions_root, const DateTime& now,
                       int keep_days,
                       const std::function<void(const std::string&)>& removed,
                       const CopyFailure& failed,
                       const std::function<void(const std::string&)>& dated_ahead) {
  const std::string root = WithoutTrailingSeparator(versions_root);
  const OpenFolder parent(ExtractFolder(root));
  const std::string name = LastName(root);
  const auto state = parent.State(name.c_str());
  if (!state) return;  // no copy was ever kept
  if (state->kind != FileState::Kind::kFolder) {
    failed(root, std::string(kTargetNotAFolder));
    return;
  }
  const OpenFolder versions(parent, name.c_str());
  if (!versions.ok()) {
    failed(root, versions.Error());
    return;
  }
  std::vector<std::string> names;
  versions.List([&](const FolderEntry& entry) {
    if (entry.is_folder && !entry.is_folder_link) names.emplace_back(entry.name);
  });
  std::vector<std::string> ahead;
  for (const auto& folder : OldVersionFolders(names, now, keep_days, ahead)) {
    std::string reason;
    if (RemoveTree(versions, folder, reason)) {
      removed(versions.Path() + folder);
    } else {
      failed(versions.Path() + folder, reason);
    }
  }
  for (const auto& folder : ahead) dated_ahead(versions.Path() + folder);
}
}  // namespace bv
