#include "service/config/config_file.h"

// Placeholder until the configuration reader lands.
namespace bv {
IniFile::IniFile(std::string path) : path_(std::move(path)) {}
std::string IniFile::ReadText(const std::string&, const std::string&,
                              const std::string& fallback) const {
  return fallback;
}
std::int32_t IniFile::ReadNumber(const std::string&, const std::string&,
                                 std::int32_t fallback) const {
  return fallback;
}
void IniFile::WriteText(const std::string&, const std::string&, const std::string&) {}
void IniFile::RemoveKey(const std::string&, const std::string&) {}
std::optional<std::int32_t> ParseIniInteger(std::string_view) { return std::nullopt; }
}  // namespace bv
