/*
 * Turns typed paths into absolute ones and takes an option's value from the argument list.
 */
#include "service/commands/command_line.h"

#include <filesystem>

#include "service/mirror/path_mapping.h"

namespace bv {

std::string AbsolutePath(const std::string& path) {
  // An empty path, or one ResolveFolder accepts, comes back unchanged; a path that fails to
  // resolve is also returned as given.
  if (path.empty() || ResolveFolder(path)) return path;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return path;
  const std::u8string text = absolute.u8string();
  return std::string(text.begin(), text.end());
}

const std::string* OptionValue(const std::vector<std::string>& arguments,
                               std::size_t& i) {
  // Returns nullptr when arguments[i] is the last; otherwise it advances i so the caller's loop
  // skips the value.
  if (i + 1 >= arguments.size()) return nullptr;
  return &arguments[++i];
}

}  // namespace bv
