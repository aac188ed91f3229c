// Compares the integer reader with a plain reference: digits kept as text and
// compared with the limits as text, so no arithmetic is shared with the
// reader under test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/config/config_file.h"

namespace {

bool IsDigitOf(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Digit text compared as numbers: leading zeros dropped, then by length,
// then by character (upper-case hex digits folded).
bool AtMost(std::string_view digits, std::string_view limit) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (c != limit[i]) return c < limit[i];
  }
  return true;
}

std::optional<std::int32_t> Reference(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  bool hex = true;
  if (rest.starts_with("0x") || rest.starts_with("0X"))
    rest.remove_prefix(2);
  else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X"))
    rest.remove_prefix(1);
  else
    hex = false;
  if (rest.empty()) return std::nullopt;
  for (const char c : rest)
    if (!IsDigitOf(c, hex)) return std::nullopt;
  const std::string_view limit = hex        ? "ffffffff"
                                 : negative ? "2147483648"
                                            : "2147483647";
  if (!AtMost(rest, limit)) return std::nullopt;
  const unsigned long long magnitude =
      std::strtoull(std::string(rest).c_str(), nullptr, hex ? 16 : 10);
  const std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> actual = bv::ParseIniInteger(text);
  const std::optional<std::int32_t> expected = Reference(text);
  if (actual != expected) {
    std::fprintf(stderr, "'%.*s': read %s, expected %s\n", static_cast<int>(size),
                 text.data(), actual ? std::to_string(*actual).c_str() : "nothing",
                 expected ? std::to_string(*expected).c_str() : "nothing");
    std::abort();
  }
  // What a writer puts down in decimal reads back as the same number.
  if (actual && bv::ParseIniInteger(std::to_string(*actual)) != actual) std::abort();
  return 0;
}
