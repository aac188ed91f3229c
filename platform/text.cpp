/*
 * ASCII-only case folding and byte-level scanning of UTF-8 path text. FindLastSeparator would skip
 * a trail byte after a lead byte, but IsLeadByte is always false, so every byte is tested.
 * AppendVisibly makes control bytes visible in a log line.
 */
#include "platform/text.h"

namespace bv {

bool IsLeadByte(unsigned char) { return false; }

// Only 'A' to 'Z' move by 32; a byte of 0x80 or above fails the range test whatever char's sign.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string AsciiLowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Keeps scanning to the end so that the last match wins: "a/b/c" with "/" gives 3; an empty any_of
// gives npos.
std::string::size_type FindLastSeparator(std::string_view text, std::string_view any_of) {
  std::string::size_type found = std::string::npos;
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsLeadByte(byte)) {
      ++i;  // the trail byte may be 0x5C and still belongs to the character
      continue;
    }
    if (any_of.find(text[i]) != std::string_view::npos) found = i;
  }
  return found;
}

void AppendVisibly(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass through, so UTF-8 characters stay whole. Byte 0x1B becomes
    // "\x1B".
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    }
  }
}

}  // namespace bv
