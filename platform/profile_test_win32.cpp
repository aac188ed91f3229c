// Whether the service warns about a jdbak.ini that others may change, as far
// as Wine keeps a file's access list.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/profile.h"
#include "platform/win32_text.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// Gives the file exactly the access list of an SDDL text. False when the
// file system does not keep it.
bool SetAccessList(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD result = SetNamedSecurityInfoW(
      Utf16(path).data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
      dacl, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

// The file's access list as SDDL text, as the system gives it back.
std::wstring AccessList(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(Utf16(path).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  LPWSTR text = nullptr;
  std::wstring sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

TEST(ProfileTrust, WarnsOfWriteRightsBeyondAdministratorsSystemAndTheService) {
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  test::WriteFileBytes(ini, "[bak_config]\r\n");
  struct Case {
    const wchar_t* sddl;
    const wchar_t* kept;  // the entry that must be kept for the case to say anything
    const char* named;    // in the warning; empty: no warning
  } cases[] = {
      {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)", L"", ""},
      {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FW;;;BU)", L";BU)", "S-1-5-32-545"},
      // Deleting is enough to put another file in its place.
      {L"D:P(A;;FA;;;BA)(A;;0x110000;;;AU)", L";AU)", "S-1-5-11"},
      {L"D:P(A;;FA;;;BA)(A;;FA;;;WD)", L";WD)", "S-1-1-0"},
      // For what is made inside, not for the file itself.
      {L"D:P(A;;FA;;;BA)(A;OICIIO;FA;;;WD)", L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sddl);
    if (!SetAccessList(ini, c.sddl)) GTEST_SKIP() << "no access lists here";
    if (AccessList(ini).find(c.kept) == std::wstring::npos) {
      std::printf("not kept here, left out: %s\n", Utf8(c.sddl).c_str());
      continue;
    }
    const ProfileTrust trust = CheckProfileTrust(ini);
    EXPECT_FALSE(trust.refuse);
    if (*c.named == '\0') {
      EXPECT_EQ(trust.unsafe, "");
    } else {
      EXPECT_NE(trust.unsafe.find(c.named), std::string::npos) << trust.unsafe;
      EXPECT_EQ(trust.unsafe.rfind("[" + ini + "]", 0), 0u) << trust.unsafe;
    }
  }
  EXPECT_EQ(CheckProfileTrust(dir / "missing.ini").unsafe, "");
}

}  // namespace
}  // namespace bv
