/*
 * On Linux the log's bytes already are UTF-8, so reading and matching use them unchanged.
 */
#include "platform/fs.h"
#include "service/log/stored_text.h"

namespace bv {

std::optional<std::string> ReadLogFileText(const std::string& path) {
  return ReadFileBytes(path);
}

std::string AsTheLogStoresIt(const std::string& text) { return text; }

}  // namespace bv
