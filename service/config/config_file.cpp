/*
 * Gives access to jdbak.ini in two ways. IniFile passes every read and write straight to the
 * profile functions by path, while IniSnapshot parses the file once into a map and answers later
 * reads from it. Both read numbers through ParseIniInteger and fall back on the caller's value for
 * any text it rejects.
 */
#include "service/config/config_file.h"

#include <stdexcept>
#include <utility>

#include "platform/profile.h"

namespace bv {

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::ReadText(const std::string& section, const std::string& key,
                              const std::string& fallback) const {
  return ProfileReadString(path_, section, key, fallback);
}

std::int32_t IniFile::ReadNumber(const std::string& section, const std::string& key,
                                 std::int32_t fallback) const {
  // A missing key reads as "", which ParseIniInteger rejects, so a missing value and an unreadable
  // one both give fallback.
  return ParseIniInteger(ReadText(section, key, "")).value_or(fallback);
}

void IniFile::WriteText(const std::string& section, const std::string& key,
                        const std::string& value) {
  // TryWriteText, with its failure turned into an exception.
  if (!TryWriteText(section, key, value))
    throw std::runtime_error("Unable to write to " + path_);
}

bool IniFile::TryWriteText(const std::string& section, const std::string& key,
                           const std::string& value) {
  return ProfileWriteString(path_, section, key, value);
}

void IniFile::WriteAll(const std::vector<ProfileChange>& changes) {
  if (!ProfileWriteAll(path_, changes))
    throw std::runtime_error("Unable to write to " + path_);
}

bool IniFile::RemoveKey(const std::string& section, const std::string& key) {
  return ProfileDeleteKey(path_, section, key);
}

IniSnapshot::IniSnapshot(const IniFile& file)
    : values_(ProfileValues(ProfileReadText(file.path()).value_or(""))) {}

std::string IniSnapshot::ReadText(const std::string& section, const std::string& key,
                                  const std::string& fallback) const {
  const auto found = values_.find(ProfileLookupName(section, key));
  return found == values_.end() ? fallback : found->second;
}

std::int32_t IniSnapshot::ReadNumber(const std::string& section, const std::string& key,
                                     std::int32_t fallback) const {
  return ParseIniInteger(ReadText(section, key, "")).value_or(fallback);
}

namespace {

int DigitValue(char c, int base) {
  // 16 marks a character that is no hexadecimal digit; since it is at least any base used here, it
  // becomes -1. 'a' in base 10 gives 10, which also becomes -1.
  int value = 16;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  // Only leading spaces and tabs are skipped; a trailing blank is a non-digit and fails the parse.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the prefix: "-0x10" is -16.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with("$") || text.starts_with("x") || text.starts_with("X")) {
    base = 16;
    text.remove_prefix(1);
  }
  // When nothing is left after the sign and prefix ("", "-", "0x"), the text is not a number.
  if (text.empty()) return std::nullopt;
  // Decimal may reach 2^31 for "-2147483648"; hexadecimal any 32-bit pattern.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so magnitude stays below 16 times the limit plus 16, and the
    // 64-bit value cannot overflow.
    if (magnitude > limit) return std::nullopt;
  }
  // Taken as a 32-bit pattern, so 0xFFFFFFFF is -1 and "-" negates modulo 2^32.
  std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
  // "-2147483648" has magnitude 0x80000000, which negates to itself and reads as INT32_MIN. "-0x1"
  // gives 0xFFFFFFFF, which is -1.
  if (negative) pattern = 0u - pattern;
  return static_cast<std::int32_t>(pattern);
}

}  // namespace bv
