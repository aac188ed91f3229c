// The private-profile format through the Windows profile functions, which
// serialise their callers within the process themselves. The Unicode calls
// read and write a file without a byte-order mark in the ANSI code page, the
// form other programs expect of jdbak.ini. A file in UTF-8 (with its mark,
// or valid UTF-8 with bytes beyond ASCII, as Notepad saves it) would be
// misread by them: it is read here as UTF-8 and written back in UTF-8, only
// the bytes of the one line changed.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/win32_security.h"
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

std::mutex& Utf8Mutex() {
  static std::mutex mutex;
  return mutex;
}

// A UTF-8 mark, or UTF-8 that the ANSI code page would misread.
bool IsUtf8Text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return true;
  bool beyond_ascii = false;
  for (const char c : bytes) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
  return beyond_ascii &&
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// What was last read of a UTF-8 file, kept while its size and last-write
// time stay as they were and that time lies over two seconds back.
struct Kept {
  std::string path;
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  bool utf8 = false;
  ProfileValueMap values;
};

bool SameState(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0;
}

// Whether the file is UTF-8, with its values when it is; nullopt when it
// cannot be read (the profile functions then say what they say).
// Caller holds Utf8Mutex.
const Kept* Examine(const std::string& path) {
  static std::optional<Kept> kept;
  WIN32_FILE_ATTRIBUTE_DATA now{};
  if (!GetFileAttributesExW(Win32Path(path).c_str(), GetFileExInfoStandard, &now)) {
    kept.reset();
    return nullptr;
  }
  FILETIME clock;
  GetSystemTimeAsFileTime(&clock);
  ULARGE_INTEGER written{}, current{};
  written.LowPart = now.ftLastWriteTime.dwLowDateTime;
  written.HighPart = now.ftLastWriteTime.dwHighDateTime;
  current.LowPart = clock.dwLowDateTime;
  current.HighPart = clock.dwHighDateTime;
  const bool settled = current.QuadPart > written.QuadPart + 2 * 10000000ULL;
  if (kept && settled && kept->path == path && SameState(kept->seen, now)) return &*kept;
  kept.reset();
  const auto bytes = ReadFileBytes(path);
  if (!bytes) return nullptr;
  Kept fresh;
  fresh.path = path;
  fresh.seen = now;
  fresh.utf8 = IsUtf8Text(*bytes);
  if (fresh.utf8) fresh.values = ProfileValues(*bytes);
  kept = std::move(fresh);
  return &*kept;
}

// Writes an edit of a UTF-8 file in place, as the profile functions write.
// nullopt when the file is not UTF-8 (or is missing), and the profile
// functions are to do it.
std::optional<bool> EditUtf8(const std::string& path, const std::string& section,
                             const std::string& key,
                             const std::optional<std::string>& value) {
  std::lock_guard lock(Utf8Mutex());
  const auto bytes = ReadFileBytes(path);
  if (!bytes || !IsUtf8Text(*bytes)) return std::nullopt;
  const std::string edited = EditProfileText(*bytes, section, key, value);
  if (edited == *bytes) return true;
  const HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, edited.data(), static_cast<DWORD>(edited.size()), &written,
                      nullptr) != FALSE &&
            written == edited.size();
  ok = ok && SetEndOfFile(file) != FALSE && FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  return ok;
}

}  // namespace

std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  {
    std::lock_guard lock(Utf8Mutex());
    if (const Kept* kept = Examine(path); kept && kept->utf8) {
      const auto found = kept->values.find(ProfileLookupName(section, key));
      return found == kept->values.end() ? fallback : found->second;
    }
  }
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
  if (const auto done = EditUtf8(path, section, key, value)) return *done;
  return WritePrivateProfileStringW(Utf16(section).c_str(), Utf16(key).c_str(),
                                    Utf16(value).c_str(), Utf16(path).c_str()) != FALSE;
}

bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  if (const auto done = EditUtf8(path, section, key, std::nullopt)) return *done;
  return WritePrivateProfileStringW(Utf16(section).c_str(), Utf16(key).c_str(), nullptr,
                                    Utf16(path).c_str()) != FALSE;
}

std::optional<std::string> ProfileReadText(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes || IsUtf8Text(*bytes)) return bytes;
  return FromAnsi(*bytes);
}

std::optional<ProfileVersion> ProfileVersionOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Win32Path(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  const auto text = [](const FILETIME& t) {
    return std::to_string((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                          t.dwLowDateTime);
  };
  ProfileVersion version;
  version.identity = std::to_string(data.nFileSizeHigh) + ":" +
                     std::to_string(data.nFileSizeLow) + ":" +
                     text(data.ftLastWriteTime) + ":" + text(data.ftCreationTime);
  FILETIME local{};
  SYSTEMTIME st{};
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
      FileTimeToSystemTime(&local, &st)) {
    version.changed_at = {st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                          st.wMinute, st.wSecond, st.wMilliseconds};
  }
  return version;
}

bool ProfileCanStore(const std::string& path, const std::string& value) {
  if (FromAnsi(ToAnsi(value)) == value) return true;
  const auto bytes = ReadFileBytes(path);
  return bytes && IsUtf8Text(*bytes);
}

ProfileAccess ProfileProbe(const std::string& path) {
  const HANDLE file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return ProfileAccess::kReadable;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ProfileAccess::kMissing;
    case ERROR_SHARING_VIOLATION:  // an editor saving it: readable in a moment
      return ProfileAccess::kReadable;
    default:
      return ProfileAccess::kUnreadable;
  }
}

ProfileTrust CheckProfileTrust(const std::string& path) {
  ProfileTrust trust;
  // The service's own right to change the file is no one else's.
  const PSID self = ProcessUserSid();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Win32Path(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return trust;  // no file, or no rights to read its rights: nothing to say
  }
  // The rights that let a user change the file, or its rights, or put
  // another in its place.
  constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                                   WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
  std::string others;
  if (!dacl) others = "Everyone";
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!(allowed->Mask & kChanges) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinLocalSystemSid) || (self && EqualSid(sid, self))) {
      continue;
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
      others += (others.empty() ? "" : ",") + Utf8(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  if (!others.empty()) trust.unsafe = "[" + path + "](可写入:" + others + ")";
  return trust;
}

}  // namespace bv
