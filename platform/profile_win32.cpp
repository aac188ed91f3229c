// The private-profile format with the product's own reader and writer, not
// the Windows profile functions: those read a file one key at a time, cut
// values after 2047 bytes, and under Wine drop blank lines and rewrite
// "k = v" at every save. A file is read whole; in the ANSI code page (the
// form other programs expect of jdbak.ini, and the one a new file gets) or
// in UTF-8 (with its mark, or valid UTF-8 with bytes beyond ASCII, as Notepad
// saves it), and written back in the encoding it was read in, only the bytes
// of the line concerned changed.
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

// Serialises this process's readers and writers of profiles, as the profile
// functions did.
std::mutex& ProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

// Another program (the settings window, an editor, the service) may hold the
// file a moment without sharing; each side waits this long for the other.
constexpr int kHeldTries = 40;
constexpr DWORD kHeldPauseMs = 25;

bool Held(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    auto bytes = ReadFileBytes(path);
    if (bytes || attempt == kHeldTries || !Held(GetLastError())) return bytes;
    Sleep(kHeldPauseMs);
  }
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

bool SameState(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0;
}

// What was last read of a file, kept while its size and times stay as they
// were and its last write lies over two seconds back (a write within the same
// tick of the file system's clock could leave them as they were).
struct Kept {
  std::string path;
  WIN32_FILE_ATTRIBUTE_DATA seen{};
  ProfileValueMap values;
};

// The values of the file; nullptr when it is missing or cannot be read.
// Caller holds ProfileMutex.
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
  const auto bytes = ReadWhole(path);
  if (!bytes) return nullptr;
  Kept fresh;
  fresh.path = path;
  fresh.seen = now;
  fresh.values = ProfileValues(IsUtf8Text(*bytes) ? *bytes : FromAnsi(*bytes));
  kept = std::move(fresh);
  return &*kept;
}

enum class Written { kDone, kFailed, kChangedMeanwhile };

// Writes content over the file at path, which was read as seen (nullptr: it
// was missing), unless someone else wrote it since: then the caller reads it
// again. In place, so the file keeps its access list, attributes and links.
Written WriteIfUnchanged(const std::string& path, std::string_view content,
                         const WIN32_FILE_ATTRIBUTE_DATA* seen) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 1;; ++attempt) {
    file = CreateFileW(Win32Path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ, nullptr, seen ? OPEN_EXISTING : CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_FILE_NOT_FOUND)
      return Written::kChangedMeanwhile;
    if (attempt == kHeldTries || !Held(error)) return Written::kFailed;
    Sleep(kHeldPauseMs);
  }
  if (seen) {
    BY_HANDLE_FILE_INFORMATION info{};
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (GetFileInformationByHandle(file, &info)) {
      now.nFileSizeHigh = info.nFileSizeHigh;
      now.nFileSizeLow = info.nFileSizeLow;
      now.ftLastWriteTime = info.ftLastWriteTime;
      now.ftCreationTime = info.ftCreationTime;
    }
    if (!SameState(now, *seen)) {
      CloseHandle(file);
      return Written::kChangedMeanwhile;
    }
  }
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                      nullptr) != FALSE &&
            written == content.size();
  ok = ok && SetEndOfFile(file) != FALSE && FlushFileBuffers(file) != FALSE;
  return CloseHandle(file) && ok ? Written::kDone : Written::kFailed;
}

// Reads the file, edits its text in its own encoding and writes it back, from
// the start again when someone else wrote it meanwhile. False when it could
// not be written, or value cannot be stored in the file's encoding.
bool EditFile(const std::string& path, const std::vector<ProfileChange>& changes) {
  std::lock_guard lock(ProfileMutex());
  for (int attempt = 0; attempt < 5; ++attempt) {
    WIN32_FILE_ATTRIBUTE_DATA seen{};
    const bool exists = GetFileAttributesExW(Win32Path(path).c_str(),
                                             GetFileExInfoStandard, &seen) != FALSE;
    if (!exists && !SetsAnyValue(changes)) return true;  // nothing to remove
    std::string bytes;
    if (exists) {
      // Lines we cannot read we cannot keep.
      auto read = ReadWhole(path);
      if (!read) return false;
      bytes = std::move(*read);
    }
    const bool utf8 = exists && IsUtf8Text(bytes);
    // The changes in the file's own encoding; one the ANSI code page cannot
    // hold is refused rather than stored as '?'.
    std::vector<ProfileChange> stored = changes;
    for (ProfileChange& change : stored) {
      if (utf8) break;
      if (change.value && FromAnsi(ToAnsi(*change.value)) != *change.value) return false;
      change.section = ToAnsi(change.section);
      change.key = ToAnsi(change.key);
      if (change.value) change.value = ToAnsi(*change.value);
    }
    const std::string edited = EditProfileText(bytes, stored);
    if (exists && edited == bytes) return true;
    const Written result = WriteIfUnchanged(path, edited, exists ? &seen : nullptr);
    if (result != Written::kChangedMeanwhile) return result == Written::kDone;
  }
  return false;
}

}  // namespace

std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  std::lock_guard lock(ProfileMutex());
  const Kept* kept = Examine(path);
  if (!kept) return fallback;
  const auto found = kept->values.find(ProfileLookupName(section, key));
  return found == kept->values.end() ? fallback : found->second;
}

bool ProfileWriteString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  return EditFile(path, {{section, key, value}});
}

bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  return EditFile(path, {{section, key, std::nullopt}});
}

bool ProfileWriteAll(const std::string& path, const std::vector<ProfileChange>& changes) {
  return EditFile(path, changes);
}

std::optional<std::string> ProfileReadText(const std::string& path) {
  auto bytes = ReadWhole(path);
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
