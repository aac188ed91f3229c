#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>

#include "platform/long_path_posix.h"
#include "platform/volume.h"

namespace bv {

std::optional<std::string> VolumeIdentity(const std::string& folder) {
  // A pair's target root or a folder above it, looked up as the mirror opens
  // its root (a link the administrator made there is followed; a path past
  // PATH_MAX is opened folder by folder), and both answers from that one
  // look-up: two calls by path could each be sent elsewhere by a folder
  // swapped between them.
  const PathAt at(folder);
  const int fd =
      at.ok() ? openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return std::nullopt;
  struct stat st;
  struct statfs fs;
  const bool known = fstat(fd, &st) == 0 && fstatfs(fd, &fs) == 0;
  close(fd);
  if (!known) return std::nullopt;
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
