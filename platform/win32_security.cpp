#include "platform/win32_security.h"

#include <sddl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32_text.h"

namespace bv {
namespace {

bool EnablePrivilege(HANDLE token, const wchar_t* name) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks the privilege.
  return AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr,
                               nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

// The process's own user as SDDL text, so that a service that is not
// LocalSystem (a test, an ordinary account) can still write what it made.
std::wstring OwnUserSid() {
  std::wstring text = L"SY";
  wchar_t* sid = nullptr;
  if (ProcessUserSid() != nullptr && ConvertSidToStringSidW(ProcessUserSid(), &sid)) {
    text = sid;
    LocalFree(sid);
  }
  return text;
}

// Security attributes from SDDL text; kept for the life of the process.
SECURITY_ATTRIBUTES* MakeAttributes(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;  // the folder's inherited rights then; never seen to fail
  }
  return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
}

// "P": protected, nothing inherited. Full control for SYSTEM, Administrators
// and the service's user; a folder's entries pass on to what it holds.
std::wstring PrivateSddl(const wchar_t* inheritance) {
  std::wstring sddl = L"D:P";
  for (const std::wstring& sid :
       {std::wstring(L"SY"), std::wstring(L"BA"), OwnUserSid()}) {
    sddl += L"(A;";
    sddl += inheritance;
    sddl += L";FA;;;" + sid + L")";
  }
  return sddl;
}

}  // namespace

PSID ProcessUserSid() {
  static const std::vector<BYTE> user = [] {
    std::vector<BYTE> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
      buffer.clear();
    CloseHandle(token);
    return buffer;
  }();
  return user.empty() ? nullptr
                      : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool EnableBackupPrivileges() {
  static const bool enabled = [] {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          &token)) {
      return false;
    }
    const bool backup = EnablePrivilege(token, L"SeBackupPrivilege");
    const bool restore = EnablePrivilege(token, L"SeRestorePrivilege");
    CloseHandle(token);
    return backup && restore;
  }();
  return enabled;
}

SECURITY_ATTRIBUTES* PrivateFileSecurity() {
  static SECURITY_ATTRIBUTES* const attributes = MakeAttributes(PrivateSddl(L""));
  return attributes;
}

SECURITY_ATTRIBUTES* PrivateFolderSecurity() {
  static SECURITY_ATTRIBUTES* const attributes = MakeAttributes(PrivateSddl(L"OICI"));
  return attributes;
}

std::optional<FileSecurity> FileSecurity::Read(HANDLE handle) {
  constexpr SECURITY_INFORMATION kWanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  FileSecurity security;
  DWORD size = 0;
  GetKernelObjectSecurity(handle, kWanted, nullptr, 0, &size);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  security.descriptor_.resize(size);
  if (!GetKernelObjectSecurity(handle, kWanted, security.descriptor_.data(), size, &size))
    return std::nullopt;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(security.descriptor_.data(), &control, &revision))
    return std::nullopt;
  security.protected_ = (control & SE_DACL_PROTECTED) != 0;
  return security;
}

// SetKernelObjectSecurity, not SetSecurityInfo: the latter would drop the
// ACEs the source inherited and put in those of the copy's folder, which on a
// backup disk often grants every user read access, and would walk everything
// below a folder to pass its rights on.
bool FileSecurity::ApplyTo(HANDLE handle) const {
  const SECURITY_INFORMATION inheritance = protected_
                                               ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
  auto* descriptor = const_cast<unsigned char*>(descriptor_.data());
  return SetKernelObjectSecurity(handle,
                                 OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                     DACL_SECURITY_INFORMATION | inheritance,
                                 descriptor) ||
         SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION | inheritance,
                                 descriptor);
}

namespace {

// The SID that get reads from a descriptor, or null when it has none.
template <typename Get>
PSID SidOf(const std::vector<unsigned char>& descriptor, Get get) {
  PSID sid = nullptr;
  BOOL defaulted = FALSE;
  auto* raw = const_cast<unsigned char*>(descriptor.data());
  return get(raw, &sid, &defaulted) ? sid : nullptr;
}

bool SameSid(PSID a, PSID b) {
  return a == nullptr || b == nullptr ? a == b : EqualSid(a, b) != FALSE;
}

// The DACL of a descriptor; null for none (which grants everyone everything).
const ACL* DaclOf(const std::vector<unsigned char>& descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  auto* raw = const_cast<unsigned char*>(descriptor.data());
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present)
    return nullptr;
  return dacl;
}

}  // namespace

bool FileSecurity::SameOwner(const FileSecurity& other) const {
  return SameSid(SidOf(descriptor_, GetSecurityDescriptorOwner),
                 SidOf(other.descriptor_, GetSecurityDescriptorOwner));
}

bool FileSecurity::SameGroup(const FileSecurity& other) const {
  return SameSid(SidOf(descriptor_, GetSecurityDescriptorGroup),
                 SidOf(other.descriptor_, GetSecurityDescriptorGroup));
}

bool FileSecurity::SameDacl(const FileSecurity& other) const {
  if (protected_ != other.protected_) return false;
  const ACL* mine = DaclOf(descriptor_);
  const ACL* theirs = DaclOf(other.descriptor_);
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  // An ACL's size may hold free room past its last ACE: only the ACEs count.
  if (mine->AceCount != theirs->AceCount) return false;
  for (DWORD i = 0; i < mine->AceCount; ++i) {
    void* a = nullptr;
    void* b = nullptr;
    if (!GetAce(const_cast<ACL*>(mine), i, &a) ||
        !GetAce(const_cast<ACL*>(theirs), i, &b))
      return false;
    const auto size = static_cast<const ACE_HEADER*>(a)->AceSize;
    if (size != static_cast<const ACE_HEADER*>(b)->AceSize ||
        std::memcmp(a, b, size) != 0)
      return false;
  }
  return true;
}

}  // namespace bv
