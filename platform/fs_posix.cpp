#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/long_path_posix.h"

namespace bv {
namespace {

bool StatPath(const std::string& path, struct stat& st) {
  const PathAt at(path);
  return at.ok() && fstatat(at.dir(), at.name(), &st, 0) == 0;
}

}  // namespace

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
  const PathAt at(path);
  return at.ok() && mkdirat(at.dir(), at.name(), 0777) == 0;
}

}  // namespace bv
