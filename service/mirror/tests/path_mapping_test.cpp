/*
 * Tests for the path functions a mirror job uses to map a source folder to its place in the
 * target, to check where folders stand, and to resolve configured folders. Each table is written
 * once in backslash form, and P turns it into the running platform's form. Rows that differ by
 * platform carry one expected value per platform, and the loop picks the column that matches
 * kPathSeparator.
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
  // On Linux, a backslash in a table becomes '/' and a '/' becomes '\\'. So "C:/data/docs\"
  // becomes "C:\data\docs/", where the backslash is an ordinary byte, just as '/' is on Windows.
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

// ReverseText works byte by byte. Reversing twice gives back the input, and the 300-byte text
// checks that longer input is not cut short.
TEST(ReverseTextTest, ReversesEveryByte) {
  EXPECT_EQ(ReverseText(""), "");
  EXPECT_EQ(ReverseText("abc"), "cba");
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += static_cast<char>('a' + i % 26);
  const std::string reversed = ReverseText(long_text);
  ASSERT_EQ(reversed.size(), 300u);
  EXPECT_EQ(reversed.front(), long_text.back());
  EXPECT_EQ(ReverseText(reversed), long_text);
}

// A two-byte pair is swapped like any other bytes, because the function does not group bytes into
// characters.
TEST(ReverseTextTest, SwapsTheBytesOfADoubleByteCharacter) {
  EXPECT_EQ(ReverseText("\xE5\x5C"), "\x5C\xE5");
  EXPECT_EQ(ReverseText(ReverseText("a\xE5\x5C"
                                    "b")),
            "a\xE5\x5C"
            "b");
}

// The last byte is dropped whatever it is, and then the name after the separator before it is
// taken. A path with no such separator, or with the separator doubled at the end, gives an empty
// name.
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
  for (const auto& row : rows) {
    EXPECT_EQ(LastDirName(P(row.path)), row.expected) << row.path;
  }
}

TEST(LastDirNameTest, LongPath) {
  // Three bytes of "C:\" are padded with x up to 253 bytes, and then the six bytes of "\docs\"
  // bring the path to exactly 259 bytes.
  std::string path = P(R"(C:\)");
  while (path.size() < 259 - 6) path += 'x';
  path += P(R"(\docs\)");
  ASSERT_EQ(path.size(), 259u);
  EXPECT_EQ(LastDirName(path), "docs");
}

// The rows bear out that the result is LastDirName(base), then a separator, then full from the
// offset equal to base's length. For "E:\other\place\file", offset 13 gives "e\file". A full path
// shorter than base adds nothing.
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
  for (const auto& row : rows) {
    EXPECT_EQ(MapToBackupPath(P(row.base), P(row.full)), P(row.expected))
        << row.base << " " << row.full;
  }
}

TEST(ResolveFolderTest, Table) {
  // ResolveFolder collapses repeated separators, resolves "." and "..", never climbs above the
  // root or share, and always ends the folder with a separator. Relative forms, drive-relative
  // forms, a server with no share, and a bare "\\?\" name are refused.
  const bool windows = kPathSeparator == '\\';
  // Each row is read on its own platform only; nullptr: relative, refused.
  const struct {
    const char* configured;
    const char* on_linux;
    const char* on_windows;
  } rows[] = {
      {"/data/docs", "/data/docs/", nullptr},
      {"/data/docs/", "/data/docs/", nullptr},
      {"/data//docs///", "/data/docs/", nullptr},
      {"//data/docs", "/data/docs/", R"(\\data\docs\)"},  // a share on Windows
      {"/data/./docs/.", "/data/docs/", nullptr},
      {"/data/x/../docs/sub/..", "/data/docs/", nullptr},
      {"/../..", "/", nullptr},
      {"/", "/", nullptr},
      {"/data\\docs", "/data\\docs/", nullptr},  // an ordinary byte there
      {"data/docs", nullptr, nullptr},
      {"./docs", nullptr, nullptr},
      {"", nullptr, nullptr},
      {R"(C:\data\docs)", nullptr, R"(C:\data\docs\)"},
      {R"(C:\data\docs\)", nullptr, R"(C:\data\docs\)"},
      {R"(C:\data\\docs\\)", nullptr, R"(C:\data\docs\)"},
      {"C:/t3/Documents", nullptr, R"(C:\t3\Documents\)"},
      {"c:/t3\\Documents/", nullptr, R"(c:\t3\Documents\)"},
      {R"(C:\t4\s\.\b)", nullptr, R"(C:\t4\s\b\)"},
      {R"(C:\t4\s\x\..\b)", nullptr, R"(C:\t4\s\b\)"},
      {R"(C:\..\..\b)", nullptr, R"(C:\b\)"},
      {R"(C:\)", nullptr, R"(C:\)"},
      {"C:/", nullptr, R"(C:\)"},
      {R"(\\server\share\docs)", nullptr, R"(\\server\share\docs\)"},
      {"//server/share/docs/", "/server/share/docs/", R"(\\server\share\docs\)"},
      {R"(\\server\share\..\..)", nullptr, R"(\\server\share\)"},
      {R"(\\server\\share)", nullptr, nullptr},  // no share name
      {R"(\\server)", nullptr, nullptr},
      {R"(\\?\C:\long\.\docs)", nullptr, R"(\\?\C:\long\docs\)"},
      {R"(\\?\UNC\server\share\docs)", nullptr, R"(\\?\UNC\server\share\docs\)"},
      {R"(\\.\D:\docs)", nullptr, R"(\\.\D:\docs\)"},
      {R"(\\?\docs)", nullptr, nullptr},
      {"Backup", nullptr, nullptr},
      {R"(.\Backup)", nullptr, nullptr},
      {"C:Backup", nullptr, nullptr},
      {R"(\Backup)", nullptr, nullptr},
      {"1:/x", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    // The column that is not the running platform's is never checked.
    const char* expected = windows ? row.on_windows : row.on_linux;
    const auto resolved = ResolveFolder(row.configured);
    // A null expected value means the optional must be empty, and the message shows what was given
    // instead.
    if (expected == nullptr) {
      EXPECT_FALSE(resolved) << row.configured << " gave " << resolved.value_or("");
    } else {
      EXPECT_EQ(resolved.value_or("(refused)"), expected) << row.configured;
    }
  }
}

// Two folders meet when they are the same folder, or when one lies in the other's ".versions"
// sibling. Only the whole suffix ".versions" counts, so ".versionsX" and ".v" do not meet.
TEST(BackupFoldersMeetTest, SameFolderOrOneInTheOthersKeptVersions) {
  const bool windows = kPathSeparator == '\\';
  const struct {
    const char* first;
    const char* second;
    bool meet;
    bool meet_on_windows;
  } cases[] = {
      {"/t/Documents", "/t/Documents", true, true},
      {"/t/Documents", "/t/documents", false, true},
      {"/t/Documents", "/t/Photos", false, false},
      // data/Documents and data/Documents.versions into one target.
      {"/t/Documents", "/t/Documents.versions", true, true},
      {"/t/Documents.versions", "/t/Documents", true, true},
      {"/t/Documents.versions/x", "/t/Documents", true, true},
      {"/t/Documents", "/t/Documents.versions/2024-03-05 02-30-00", true, true},
      {"/t/Documents", "/t/Documents.versionsX", false, false},
      {"/t/Documents", "/t/Documents.v", false, false},
  };
  // On Windows, names that differ only in letter case count as the same folder, so "/t/documents"
  // meets "/t/Documents" there.
  for (const auto& c : cases) {
    EXPECT_EQ(BackupFoldersMeet(test::NativePath(c.first), test::NativePath(c.second)),
              windows ? c.meet_on_windows : c.meet)
        << c.first << " and " << c.second;
  }
}

// Only whole path components match, so "/srv/database/" is not within "/srv/data/". On Windows,
// case is ignored for non-ASCII letters too, and an empty path is never within any folder.
TEST(PathIsWithin, ComparesWholeNamesAsTheFileSystemDoes) {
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
