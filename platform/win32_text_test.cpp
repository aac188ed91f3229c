/*
 * Tests Win32Path against a table of drive, UNC, long-form, device and relative paths, and against
 * a path far longer than MAX_PATH. It also checks that UTF-8 survives a round trip through UTF-16
 * in every plane. ToAnsi is checked under one specific ANSI code page, where each missing
 * character must become a single '?'.
 */
#include "platform/win32_text.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace bv {
namespace {

TEST(Win32Path, GivesTheLongFormOfAbsolutePathsOnly) {
  struct Case {
    const char* path;
    const wchar_t* expected;
  };
  // The expected strings are grouped by the branch of Win32Path that produces them.
  const Case cases[] = {
      // Drive paths.
      {"C:\\Data\\file.txt", L"\\\\?\\C:\\Data\\file.txt"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"d:\\a\\b\\", L"\\\\?\\d:\\a\\b\\"},
      {"C:/Data/sub/file.txt", L"\\\\?\\C:\\Data\\sub\\file.txt"},
      {"C:\\Data\\\\sub\\", L"\\\\?\\C:\\Data\\sub\\"},
      // "." and ".." are resolved, never above the drive.
      {"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {"C:\\a\\b\\..", L"\\\\?\\C:\\a"},
      {"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
      {"C:\\a\\..\\", L"\\\\?\\C:\\"},
      // Names that only look like "." or "..".
      {"C:\\a\\...\\.b\\..c", L"\\\\?\\C:\\a\\...\\.b\\..c"},
      // UNC, with the share as the root.
      {"\\\\server\\share\\a\\b.txt", L"\\\\?\\UNC\\server\\share\\a\\b.txt"},
      {"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      {"//server/share/a/../b", L"\\\\?\\UNC\\server\\share\\b"},
      {"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
      // Already in long or device form: left alone.
      {"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
      {"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      // Relative: unchanged.
      {"a\\b", L"a\\b"},
      {"..\\a", L"..\\a"},
      {"\\a\\b", L"\\a\\b"},
      {"C:a", L"C:a"},
      {"", L""},
      // Names beyond the ANSI code page.
      {"C:\\照片\\photo😀.txt", L"\\\\?\\C:\\照片\\photo\U0001F600.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32Path(c.path), c.expected) << c.path;
}

TEST(Win32Path, KeepsPathsPastTheOldLimit) {
  std::string path = "C:\\";
  std::wstring expected = L"\\\\?\\C:\\";
  // Each component adds 9 UTF-16 units, so 100 of them give a path of over 900 units, past the 260
  // of MAX_PATH.
  for (int i = 0; i < 100; ++i) {
    path += "ordner-한\\";
    expected += L"ordner-\uD55C\\";
  }
  EXPECT_EQ(Win32Path(path), expected);
}

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string texts[] = {"",       "plain", "开始备份目录",
                               "한국어", "Ærø",   "photo😀.txt"};
  for (const auto& text : texts) EXPECT_EQ(Utf8(Utf16(text)), text) << text;
  // A character outside the basic plane becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(Utf16("😀"), std::wstring(L"\xD83D\xDE00"));
}

TEST(ToAnsi, MarksEachMissingCharacterWithOneQuestionMark) {
  // The expected bytes hold only in code page 936, so any other system skips the test.
  if (GetACP() != 936) GTEST_SKIP() << "needs code page 936";
  struct Case {
    const char* utf8;
    const char* ansi;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"开始备份目录：[", "\xBF\xAA\xCA\xBC\xB1\xB8\xB7\xDD\xC4\xBF\xC2\xBC\xA3\xBA["},
      {"photo😀.txt", "photo?.txt"},
      {"한국어.txt", "???.txt"},
      {"Ærø.txt", "?r?.txt"},
      {"备😀份", "\xB1\xB8?\xB7\xDD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToAnsi(c.utf8), c.ansi) << c.utf8;
    // A row containing '?' has lost characters and cannot be read back, so only the exact rows are
    // checked with FromAnsi.
    if (std::string(c.ansi).find('?') == std::string::npos) {
      EXPECT_EQ(FromAnsi(c.ansi), c.utf8) << c.utf8;
    }
  }
}

}  // namespace
}  // namespace bv
