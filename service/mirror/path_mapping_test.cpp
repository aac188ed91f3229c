/*
 * Checks the path functions against tables of inputs and expected texts. The tables are written
 * with a backslash as separator and turned into native form by P, or by test::NativePath for
 * PathIsWithin, so each table runs unchanged on either platform.
 */
#include "service/mirror/path_mapping.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// The tables write the separator as a backslash; a slash stands for the other
// slash, which is an ordinary byte to the path functions on either platform.
std::string P(std::string_view text) {
  // The other slash is whichever of '/' and '\\' is not the separator. On Linux a table's
  // backslash becomes '/' and its slash becomes '\\', so a table's slash stays an ordinary byte.
  const char other = kPathSeparator == '/' ? '\\' : '/';
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') {
      c = kPathSeparator;
    } else if (c == '/') {
      c = other;
    }
  }
  return out;
}

TEST(ReverseTextTest, ReversesEveryByte) {
  EXPECT_EQ(ReverseText(""), "");
  EXPECT_EQ(ReverseText("abc"), "cba");
  std::string long_text;
  // 300 bytes cycling through 'a' to 'z'; reversing twice must give the text back.
  for (int i = 0; i < 300; ++i) long_text += static_cast<char>('a' + i % 26);
  const std::string reversed = ReverseText(long_text);
  ASSERT_EQ(reversed.size(), 300u);
  EXPECT_EQ(reversed.front(), long_text.back());
  EXPECT_EQ(ReverseText(reversed), long_text);
}

TEST(ReverseTextTest, SwapsTheBytesOfADoubleByteCharacter) {
  // The pair trades places, and a second reversal restores it along with the bytes around it.
  EXPECT_EQ(ReverseText("\xE5\x5C"), "\x5C\xE5");
  EXPECT_EQ(ReverseText(ReverseText("a\xE5\x5C"
                                    "b")),
            "a\xE5\x5C"
            "b");
}

TEST(LastDirNameTest, Table) {
  const struct {
    const char* path;
    const char* expected;
  } rows[] = {
      {R"(C:\data\docs\)", "docs"},
      {R"(C:\a\b c\)", "b c"},
      {R"(C:\)", ""},
      {R"(docs\)", ""},
      {"", ""},
      {R"(C:\data\docs)", "doc"},  // the last byte is dropped whatever it is
      {R"(C:/data/docs\)", ""},
      {R"(C:\data\docs\\)", ""},
      {R"(\\server\share\docs\)", "docs"},
  };
  // Two rows traced. For "C:\data\docs\\" the last byte goes, the rest still ends with a
  // separator, and nothing follows it, so the result is empty. For "C:/data/docs\" the rest holds
  // no separator at all.
  for (const auto& row : rows) {
    EXPECT_EQ(LastDirName(P(row.path)), row.expected) << row.path;
  }
}

TEST(LastDirNameTest, LongPath) {
  // "C:\" is 3 bytes, padded with 'x' to 253, then "\docs\" adds 6, giving exactly 259.
  std::string path = P(R"(C:\)");
  while (path.size() < 259 - 6) path += 'x';
  path += P(R"(\docs\)");
  ASSERT_EQ(path.size(), 259u);
  EXPECT_EQ(LastDirName(path), "docs");
}

TEST(MapToBackupPathTest, Table) {
  const struct {
    const char* base;
    const char* full;
    const char* expected;
  } rows[] = {
      {R"(C:\data\docs\)", R"(C:\data\docs\)", R"(docs\)"},
      {R"(C:\data\docs\)", R"(C:\data\docs\sub)", R"(docs\sub)"},
      {R"(C:\data\docs\)", R"(C:\data\docs\sub\deep\)", R"(docs\sub\deep\)"},
      {R"(C:\)", R"(C:\)", R"(\)"},
      {R"(C:\)", R"(C:\sub)", R"(\sub)"},
      {R"(C:\data\docs)", R"(C:\data\docs\sub)", R"(doc\\sub)"},
      {R"(C:\data\docs\)", R"(E:\other\place\file)", R"(docs\e\file)"},
      {R"(C:\data\docs\)", R"(C:\data)", R"(docs\)"},
  };
  // For base "C:\data\docs", LastDirName drops the final 's' to give "doc", then a separator, then
  // full without base's 12 bytes ("\sub"): "doc\\sub". A full shorter than base adds nothing.
  for (const auto& row : rows) {
    EXPECT_EQ(MapToBackupPath(P(row.base), P(row.full)), P(row.expected))
        << row.base << " " << row.full;
  }
}

TEST(NormaliseFolderTest, Table) {
  const struct {
    const char* configured;
    const char* expected;
  } rows[] = {
      {R"(C:\data\docs)", R"(C:\data\docs\)"},
      {R"(C:\data\docs\)", R"(C:\data\docs\)"},
      {R"(C:\data\\docs)", R"(C:\data\docs\)"},
      {R"(C:\data\docs\\)", R"(C:\data\docs\\)"},  // three became two
      {R"(C:\data\\\\docs)", R"(C:\data\\docs\)"},
      // A network share keeps its two leading separators.
      {R"(\\server\share\docs)", R"(\\server\share\docs\)"},
      {R"(\\server\\share)", R"(\\server\share\)"},
      {R"(\)", R"(\)"},
      {"", R"(\)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(NormaliseFolder(P(row.configured)), P(row.expected)) << row.configured;
  }
}

TEST(PathIsWithin, ComparesWholeNamesAsTheFileSystemDoes) {
  // Selects the expectation column. The "/SRV/Data/Bak/" row is within only on Windows, while
  // "/srv/database/" and "/srv/dat/" show that names must match whole.
  const bool windows = kPathSeparator == '\\';
  // Paths are UTF-8 texts, spelt out in bytes so that no source character set
  // gets in between.
  const struct {
    const char* path;
    const char* folder;
    bool within;
    bool within_on_windows;
  } cases[] = {
      {"/srv/data/", "/srv/data/", true, true},
      {"/srv/data/bak/", "/srv/data/", true, true},
      {"/srv/data/bak/deep/", "/srv/data/", true, true},
      {"/srv/data/", "/srv/data/bak/", false, false},
      {"/srv/database/", "/srv/data/", false, false},
      {"/srv/dat/", "/srv/data/", false, false},
      {"/other/", "/srv/data/", false, false},
      {"/SRV/Data/Bak/", "/srv/data/", false, true},
      {"/srv/\xC3\x84R\xC3\x98/bak/", "/srv/\xC3\xA4r\xC3\xB8/", false, true},
      {"/srv/\xE6\x95\xB0\xE6\x8D\xAE/\xE5\xA4\x87\xE4\xBB\xBD/",
       "/srv/\xE6\x95\xB0\xE6\x8D\xAE/", true, true},
      {"/srv/\xE6\x95\xB0\xE6\x8D\xAE/",
       "/srv/\xE6\x95\xB0\xE6\x8D\xAE\xE5\xA4\x87\xE4\xBB\xBD/", false, false},
      {"", "/srv/data/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathIsWithin(test::NativePath(c.path), test::NativePath(c.folder)),
              windows ? c.within_on_windows : c.within)
        << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace bv
