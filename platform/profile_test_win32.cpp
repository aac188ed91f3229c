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

// Notepad saves an edited ASCII file in UTF-8 without a mark: such a file is
// read as UTF-8 and written back in UTF-8, every other line as it was; a
// file in the ANSI code page stays the profile functions' business.
TEST(ProfileUtf8, IsReadAsUtf8AndWrittenBackLineForLine) {
  test::TempDir dir;
  const std::string ini = dir / "jdbak.ini";
  const std::string comment = "; 备份设置：文档与照片\r\n";
  const std::string rest = "[bak_dir]\r\ndir1=C:\\t13\\文档\r\nto_dir1=D:\\备份\r\n";
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(mark.empty() ? "without a mark" : "with a mark");
    test::WriteFileBytes(
        ini,
        mark + comment + "[bak_config]\r\nlastdate=2024-3-4\r\nnow_bak=1\r\n" + rest);
    EXPECT_EQ(ProfileReadString(ini, "bak_dir", "dir1", ""), "C:\\t13\\文档");
    EXPECT_EQ(ProfileReadString(ini, "BAK_CONFIG", "now_bak", ""), "1");
    EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
    EXPECT_TRUE(ProfileDeleteKey(ini, "bak_config", "now_bak"));
    EXPECT_EQ(test::ReadFileBytes(ini),
              mark + comment + "[bak_config]\r\nlastdate=2024-3-5\r\n" + rest);
    EXPECT_EQ(ProfileReadString(ini, "bak_config", "lastdate", ""), "2024-3-5");
  }
  // The same in the ANSI code page.
  test::WriteFileBytes(ini,
                       ToAnsi(comment + "[bak_config]\r\nlastdate=2024-3-4\r\n" + rest));
  EXPECT_EQ(ProfileReadString(ini, "bak_dir", "dir1", ""), "C:\\t13\\文档");
  EXPECT_TRUE(ProfileWriteString(ini, "bak_config", "lastdate", "2024-3-5"));
  EXPECT_EQ(FromAnsi(test::ReadFileBytes(ini)),
            comment + "[bak_config]\r\nlastdate=2024-3-5\r\n" + rest);
}

}  // namespace
}  // namespace bv
