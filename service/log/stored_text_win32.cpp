/*
 * On Windows the log holds ANSI code-page bytes, so reading converts them to UTF-8. Round-tripping
 * a text through that code page shows the text as the log keeps it.
 */
#include "platform/fs.h"
#include "platform/win32_text.h"
#include "service/log/stored_text.h"

namespace bv {

std::optional<std::string> ReadLogFileText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return FromAnsi(*bytes);
}

std::string AsTheLogStoresIt(const std::string& text) { return FromAnsi(ToAnsi(text)); }

}  // namespace bv
