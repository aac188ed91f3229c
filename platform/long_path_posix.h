// Paths of any length for the POSIX calls. The kernel refuses a path of
// PATH_MAX bytes or more as a whole, but walks any depth one open folder at a
// time; PathAt turns a path into an open folder and a name short enough to be
// looked up relative to it with an *at call.
#pragma once

#include <string>

namespace bv {

class PathAt {
 public:
  // Resolves nothing for a path the kernel takes whole: dir() is AT_FDCWD and
  // name() the path itself, which must outlive this object. A longer path is
  // opened folder by folder, holding at most two descriptors while it does.
  explicit PathAt(const std::string& path);
  ~PathAt();
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // False when a folder on the way could not be opened; errno says why.
  bool ok() const { return dir_ != kFailed; }
  // The folder name() is relative to (AT_FDCWD or an open folder).
  int dir() const { return dir_; }
  const char* name() const { return name_; }

 private:
  static constexpr int kFailed = -1000;
  int dir_;
  const char* name_;
};

}  // namespace bv
