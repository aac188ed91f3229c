/*
 * Blocks reading by clearing all the file's permission bits, returning an action that restores the
 * earlier ones.
 */
#include <sys/stat.h>

#include "service/config/tests/config_file_test_platform.h"

namespace bv::test {

std::function<void()> BlockReading(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  ::chmod(path.c_str(), 0);
  return [path, mode = st.st_mode & 07777] { ::chmod(path.c_str(), mode); };
}

}  // namespace bv::test
