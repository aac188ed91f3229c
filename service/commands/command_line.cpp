#include "service/commands/command_line.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log_file.h"
#include "service/log/activity_log.h"
#include "service/mirror/path_mapping.h"

namespace bv {

std::vector<BackupPair> PrepareRecoveryCommand() {
  Env& env = CurrentEnv();
  SetLogDate(FormatShortDate(env.Now(), env.Formats()));
  if (!DirectoryExists(LogFolder())) CreateLogFolder(LogFolder());
  return ReadBackupPairs(IniFile(ProgramFolder() + "jdbak.ini"));
}

std::string AbsolutePath(const std::string& path) {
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
  if (i + 1 >= arguments.size()) return nullptr;
  return &arguments[++i];
}

}  // namespace bv
