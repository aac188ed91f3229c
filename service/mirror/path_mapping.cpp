/*
 * Maps source and backup folder paths onto one another as text: where a source folder's mirror
 * lies under a target, what a file's path becomes inside it, and whether a source and target pair
 * may be used together. Folder texts are taken to end with a separator, and comparisons go through
 * SamePathText. ResolveFolder turns an absolute folder into a root followed by names, using
 * AbsoluteRoot to find the root.
 */
#include "service/mirror/path_mapping.h"

#include <optional>
#include <utility>

#include "platform/text.h"
#include "service/mirror/kept_versions.h"

namespace bv {

std::string ReverseText(std::string_view text) {
  return std::string(text.rbegin(), text.rend());
}

// Takes the final byte to be the folder's closing separator and returns the name before it.
// "/data/photos/" gives "photos"; with no earlier separator, the result is empty.
std::string LastDirName(std::string_view path) {
  if (path.empty()) return {};
  const std::string_view rest = path.substr(0, path.size() - 1);
  const auto at = FindLastSeparator(rest, std::string_view(&kPathSeparator, 1));
  return at == std::string_view::npos ? std::string() : std::string(rest.substr(at + 1));
}

// full is taken to begin with base, and the part after base is put under base's last name. Base
// "/data/photos/" with full "/data/photos/a/b.jpg" gives "photos/a/b.jpg".
std::string MapToBackupPath(std::string_view base, std::string_view full) {
  std::string result = LastDirName(base);
  result += kPathSeparator;
  if (full.size() > base.size()) result += full.substr(base.size());
  return result;
}

// target ends with a separator, so source "/data/photos/" under "/backup/" gives "/backup/photos",
// with no closing separator.
std::string MirrorFolder(std::string_view source, std::string_view target) {
  return std::string(target) + LastDirName(source);
}

namespace {

bool IsSeparator(char c) {
  // Windows takes either slash; elsewhere a backslash is a name's own byte.
  return c == kPathSeparator || (kPathSeparator == '\\' && c == '/');
}

// The length of the next name of text from at, up to a separator or the end.
std::size_t NameLength(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !IsSeparator(text[end])) ++end;
  return end - at;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// The root that an absolute folder text begins with, written with the
// platform's separator and ending with one, and the length of text it takes;
// nullopt when the text is relative. Windows: "C:\", "\\server\share\",
// and both behind "\\?\" or "\\.\" (a share as "UNC\server\share").
std::optional<std::pair<std::string, std::size_t>> AbsoluteRoot(std::string_view text) {
  // On other systems only a leading "/" makes a root, one byte long.
  if (kPathSeparator != '\\') {
    if (text.empty() || text[0] != '/') return std::nullopt;
    return std::pair{std::string("/"), std::size_t{1}};
  }
  std::string root;
  std::size_t at = 0;
  const auto sep_at = [&](std::size_t i) {
    return i < text.size() && IsSeparator(text[i]);
  };
  // Takes "<name>\" at `at` into root; false when there is no such name.
  const auto take_name = [&] {
    const std::size_t length = NameLength(text, at);
    if (length == 0) return false;
    root.append(text, at, length);
    root += '\\';
    at += length;
    if (sep_at(at)) ++at;
    return true;
  };
  const auto take_drive = [&] {
    // A drive needs a letter, a colon and a separator, so "C:x" gives no root. The letter keeps
    // its case in root.
    if (at + 2 > text.size() || text[at + 1] != ':' || !sep_at(at + 2)) return false;
    const char letter = static_cast<char>(text[at] | 0x20);
    if (letter < 'a' || letter > 'z') return false;
    root.append(text, at, 2);
    root += '\\';
    at += 3;
    return true;
  };
  if (sep_at(0) && sep_at(1)) {
    root = "\\\\";
    at = 2;
    if (at + 1 < text.size() && (text[at] == '?' || text[at] == '.') && sep_at(at + 1)) {
      root += text[at];
      root += '\\';
      at += 2;
      if (take_drive()) return std::pair{root, at};
      if (!SameLetters(text.substr(at, NameLength(text, at)), "UNC")) return std::nullopt;
      if (!take_name()) return std::nullopt;
    }
    if (!take_name() || !take_name()) return std::nullopt;
    return std::pair{root, at};
  }
  if (take_drive()) return std::pair{root, at};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ResolveFolder(std::string_view folder) {
  const auto root = AbsoluteRoot(folder);
  if (!root) return std::nullopt;
  std::string out = root->first;
  const std::size_t root_size = out.size();
  // Each name is appended with the platform separator, so the result always ends with one, and on
  // Windows slashes become backslashes. For example, C:\a\.\..\b gives C:\b\.
  for (std::size_t at = root->second; at < folder.size();) {
    const std::size_t length = NameLength(folder, at);
    const std::string_view name = folder.substr(at, length);
    // After the last name, at may pass the end by one; the loop then stops.
    at += length + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // As the system does, ".." of a root is the root.
      if (out.size() > root_size) {
        out.pop_back();
        // Cuts back to the separator before the last name.
        out.resize(out.rfind(kPathSeparator) + 1);
      }
      continue;
    }
    out += name;
    out += kPathSeparator;
  }
  return out;
}

std::string_view WithoutFinalSeparator(std::string_view folder) {
  // Keeps at least one byte and keeps the separator after a drive's colon. "/" and "C:\" are
  // unchanged; "/a//" gives "/a".
  while (folder.size() > 1 && IsSeparator(folder.back()) &&
         !(folder.size() >= 2 && folder[folder.size() - 2] == ':')) {
    folder.remove_suffix(1);
  }
  return folder;
}

// True when the folders are the same, or either lies at or below the other's versions folder (its
// text plus kVersionsSuffix). The separators added to a and b make the versions folder itself
// count.
bool BackupFoldersMeet(std::string_view first, std::string_view second) {
  first = WithoutFinalSeparator(first);
  second = WithoutFinalSeparator(second);
  const auto versions_of = [](std::string_view folder) {
    return std::string(folder) + std::string(kVersionsSuffix) + kPathSeparator;
  };
  const std::string a = std::string(first) + kPathSeparator;
  const std::string b = std::string(second) + kPathSeparator;
  return SamePathText(first, second) || PathIsWithin(b, versions_of(first)) ||
         PathIsWithin(a, versions_of(second));
}

// Returns a message when the pair is refused and empty text when it is accepted. A pair is refused
// when target is source, when the mirror folder under target is source, or when that mirror folder
// holds source.
std::string PairRefusal(std::string_view source, std::string_view target) {
  const std::string mirror(WithoutFinalSeparator(MirrorFolder(source, target)));
  const std::string mirror_folder = mirror + kPathSeparator;
  if (SamePathText(target, source)) return "目标目录就是源目录";
  if (SamePathText(mirror_folder, source))
    return "备份目录[" + mirror + "]就是源目录本身";
  if (PathIsWithin(source, mirror_folder)) return "备份目录[" + mirror + "]包含源目录";
  return {};
}

// This is a prefix test in which equal texts count as within. folder needs its closing separator
// to keep "/ab" out of "/a".
bool PathIsWithin(std::string_view path, std::string_view folder) {
  return path.size() >= folder.size() &&
         SamePathText(path.substr(0, folder.size()), folder);
}

// Removes at most one closing platform separator.
std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() &&
      FindLastSeparator(path, std::string_view(&kPathSeparator, 1)) == path.size() - 1) {
    path.pop_back();
  }
  return path;
}

// True only for "." and ".."; name must end with a NUL.
bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace bv
