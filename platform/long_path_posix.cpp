#include "platform/long_path_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace bv {

PathAt::PathAt(const std::string& path) : dir_(AT_FDCWD), name_(path.c_str()) {
  const char* rest = path.c_str();
  std::size_t left = path.size();
  std::string part;
  while (left >= PATH_MAX) {
    // The longest leading part that the kernel takes and that ends with a
    // whole name: names are at most NAME_MAX bytes, so there is always one.
    const void* cut = memrchr(rest + 1, '/', PATH_MAX - 2);
    if (cut == nullptr) {
      if (dir_ != AT_FDCWD) close(dir_);
      dir_ = kFailed;
      errno = ENAMETOOLONG;
      return;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(cut) - rest);
    part.assign(rest, length);
    const int next = openat(dir_, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (dir_ != AT_FDCWD) close(dir_);
    if (next < 0) {
      dir_ = kFailed;
      errno = error;
      return;
    }
    dir_ = next;
    rest += length;
    left -= length;
    while (*rest == '/') ++rest, --left;
  }
  if (rest != path.c_str()) name_ = *rest == '\0' ? "." : rest;
}

PathAt::~PathAt() {
  if (dir_ >= 0) close(dir_);
}

}  // namespace bv
