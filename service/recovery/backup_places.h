// Where the backups of jdbak.ini's folder pairs lie, for the commands that
// read them back: each pair's mirror, the version folders that keep the
// copies its backups replaced, and which pair a path given by a user belongs
// to. Reads jdbak.ini through the service's own code; writes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/file_ops.h"
#include "service/config/config_file.h"

namespace bv {

// One folder pair of [bak_dir], as the backup reads it.
struct BackupPair {
  // N of dirN and to_dirN.
  int number = 0;
  // As configured.
  std::string source_text;
  std::string target_text;
  // The source resolved (see ResolveFolder), ending with a separator; empty
  // for a relative folder, which is never backed up.
  std::string source;
  // The mirror folder (see MirrorFolder), without a final separator; empty
  // when either folder is relative.
  std::string mirror;
};

// The pairs dir1/to_dir1, dir2/to_dir2, ... up to the first that is missing
// or empty, as the backup takes them.
std::vector<BackupPair> ReadBackupPairs(const IniFile& config);

// The pairs of the jdbak.ini beside the program, for a command or a window
// that reads the backup back. Sets the log date to today and makes the Log
// folder when it is missing, so their lines land in today's log as the
// service's own do.
std::vector<BackupPair> PrepareRecovery();

// One place that keeps copies of a pair: the mirror itself or one version
// folder.
struct KeptOrigin {
  // The version folder's name ("yyyy-mm-dd hh-mm-ss", the start of the
  // backup that replaced the copies it holds); empty for the mirror.
  std::string version;
  // The folder, ending with a separator.
  std::string root;
};

// The mirror first, then its version folders, newest first. Only names of
// the version folder form count; anything else beside them is left alone.
std::vector<KeptOrigin> KeptOrigins(const std::string& mirror);

// The start of the backup a version folder is named after; nullopt for a
// name not of that form.
std::optional<DateTime> VersionFolderStart(const std::string& name);

// Where a path lies among the pairs' folders.
struct KeptPlace {
  const BackupPair* pair = nullptr;
  // The path relative to the pair's source (and mirror), with the
  // platform's separators, no leading or trailing one; empty for the whole
  // folder.
  std::string relative;
};

// The pair whose source, mirror or version folder holds path (absolute; a
// folder may end with a separator). nullopt when none does, or path is
// relative. The first pair that holds it wins.
std::optional<KeptPlace> LocateKept(const std::vector<BackupPair>& pairs,
                                    const std::string& path);

// A copy that verify found damaged is given this last-write time, so that
// the next backup finds it changed and takes it again (keeping the damaged
// bytes as a version when keep_days is on). It lies far ahead of any real
// time, so a restore as of a date never takes such bytes, and a restore
// without a date passes over them too (IsDamagedCopy).
extern const FileTime kDamagedCopyTime;
bool IsDamagedCopy(const FileTime& written);

// A relative path (platform separators, none leading) as the names on the
// way, and back.
std::vector<std::string> SplitRelativePath(const std::string& relative);
std::string JoinRelativePath(const std::vector<std::string>& names);

// "yyyy-mm-dd hh:mm:ss" of a file time in local time, whatever the user's
// date picture, for the commands' lines.
std::string LocalTimeText(const FileTime& time);

// The lines of the recovery commands go to the activity log of today and to
// the console: this writes one to both.
void LogAndPrint(const std::string& line);

}  // namespace bv
