/*
 * Answers whether a path is a folder or a file, makes one folder and reads a whole file. The stat
 * and mkdir calls go through PathAt, so paths past PATH_MAX work; the read hands the whole path to
 * fopen.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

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

std::optional<std::string> ReadFileBytes(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    content.append(buffer, n);
  // fread gives 0 both at the end and on an error; ferror tells them apart, so a failed read
  // yields nullopt rather than part of the text.
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return content;
}

}  // namespace bv
