// Access to jdbak.ini. Every call goes to the file itself, so an edit from
// outside takes effect at the next read; what the profile code keeps of a
// file it read is used only while the file is unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_text.h"

namespace bv {

class IniFile {
 public:
  // Records the path; touches nothing. The file need not exist.
  explicit IniFile(std::string path);

  const std::string& path() const { return path_; }

  // The value of key in section, or fallback when the file, section or key is
  // missing. An empty value is a value, not a missing key.
  std::string ReadText(const std::string& section, const std::string& key,
                       const std::string& fallback) const;

  // The value read as an integer (see ParseIniInteger), or fallback.
  std::int32_t ReadNumber(const std::string& section, const std::string& key,
                          std::int32_t fallback) const;

  // Writes through to the file at once. Throws std::runtime_error
  // "Unable to write to <path>" when the file cannot be written.
  void WriteText(const std::string& section, const std::string& key,
                 const std::string& value);

  // The same, without throwing: false when the file could not be written.
  bool TryWriteText(const std::string& section, const std::string& key,
                    const std::string& value);

  // Makes every change in one replacement of the file (ProfileWriteAll).
  // Throws std::runtime_error "Unable to write to <path>" when the file
  // cannot be written; it is then as it was.
  void WriteAll(const std::vector<ProfileChange>& changes);

  // Removes every line of key from section. False when the file could not be written; a
  // key that is not there is no failure.
  bool RemoveKey(const std::string& section, const std::string& key);

 private:
  std::string path_;
};

// One reading of the whole file, for a reader that needs several values from
// one version of it (a writer may save between two reads of IniFile).
class IniSnapshot {
 public:
  explicit IniSnapshot(const IniFile& file);
  std::string ReadText(const std::string& section, const std::string& key,
                       const std::string& fallback) const;
  std::int32_t ReadNumber(const std::string& section, const std::string& key,
                          std::int32_t fallback) const;

 private:
  ProfileValueMap values_;
};

// Reads an integer value: optional blanks, at most one sign, then decimal
// digits within the 32-bit signed range, or a hexadecimal prefix ($, x, X, 0x,
// 0X) and digits whose value fits in 32 bits, taken as a signed pattern.
// Nothing may follow. nullopt for any other text.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace bv
