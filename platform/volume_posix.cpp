#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>

#include "platform/volume.h"

namespace bv {

std::optional<std::string> VolumeIdentity(const std::string& folder) {
  struct stat st;
  struct statfs fs;
  if (::stat(folder.c_str(), &st) != 0 || ::statfs(folder.c_str(), &fs) != 0)
    return std::nullopt;
  // The device number alone can come back for another disk plugged into the
  // same port; the file system's own identity tells those apart.
  int fsid[2];
  static_assert(sizeof fsid == sizeof fs.f_fsid);
  __builtin_memcpy(fsid, &fs.f_fsid, sizeof fsid);
  char text[96];
  std::snprintf(text, sizeof text, "%llx-%lx-%x%08x",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long>(fs.f_type), static_cast<unsigned>(fsid[0]),
                static_cast<unsigned>(fsid[1]));
  return std::string(text);
}

}  // namespace bv
