/*
 * On POSIX the log's bytes are returned unconverted, already UTF-8.
 */
#include "platform/fs.h"
#include "settings/stored_text.h"

namespace bv {

std::optional<std::string> ReadLogFileText(const std::string& path) {
  return ReadFileBytes(path);
}

}  // namespace bv
