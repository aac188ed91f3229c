// The private-profile format through the Windows profile functions, which
// serialise their callers within the process themselves. The Unicode calls
// read and write a file without a byte-order mark in the ANSI code page, the
// form other programs expect of jdbak.ini.
#include <windows.h>

#include "platform/profile.h"
#include "platform/win32_text.h"

namespace bv {
namespace {

constexpr size_t kMaxValueBytes = 2047;

// The value as the ANSI profile call would give it: at most 2047 bytes in the
// ANSI code page, never half a double-byte character.
std::string CutToStoredLength(const std::wstring& value) {
  if (value.size() * 2 <= kMaxValueBytes) return Utf8(value);
  const std::string stored = ToAnsi(Utf8(value));
  if (stored.size() <= kMaxValueBytes) return Utf8(value);
  size_t end = 0;
  for (size_t i = 0; i < kMaxValueBytes;) {
    const size_t width = IsDBCSLeadByte(static_cast<BYTE>(stored[i])) ? 2 : 1;
    if (i + width > kMaxValueBytes) break;
    i += width;
    end = i;
  }
  return FromAnsi(std::string_view(stored).substr(0, end));
}

}  // namespace

std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  // Room for every value that fits 2047 bytes, and one more character to see
  // that a value is longer.
  std::wstring buffer(kMaxValueBytes + 2, L'\0');
  const DWORD length = GetPrivateProfileStringW(
      Utf16(section).c_str(), Utf16(key).c_str(), Utf16(fallback).c_str(), buffer.data(),
      static_cast<DWORD>(buffer.size()), Utf16(path).c_str());
  buffer.resize(length);
  return CutToStoredLength(buffer);
}

bool ProfileWriteString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  return WritePrivateProfileStringW(Utf16(section).c_str(), Utf16(key).c_str(),
                                    Utf16(value).c_str(), Utf16(path).c_str()) != FALSE;
}

bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  return WritePrivateProfileStringW(Utf16(section).c_str(), Utf16(key).c_str(), nullptr,
                                    Utf16(path).c_str()) != FALSE;
}

}  // namespace bv
