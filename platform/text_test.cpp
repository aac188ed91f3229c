#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/profile_text.h"
#include "tests/test_support.h"

namespace bv {
namespace {

TEST(ExtractFolder, KeepsTheTrailingSeparator) {
  EXPECT_EQ(ExtractFolder(test::NativePath("/a/b/prog")), test::NativePath("/a/b/"));
  EXPECT_EQ(ExtractFolder("prog"), "");
  EXPECT_EQ(ExtractFolder(""), "");
}

TEST(SamePathText, MatchesNamesAsTheFileSystemDoes) {
  const bool windows = kPathSeparator == '\\';
  struct Case {
    const char* a;
    const char* b;
    bool same_on_linux;
    bool same_on_windows;
  } cases[] = {
      {"backup/Documents", "backup/Documents", true, true},
      {"backup/Documents", "backup/documents", false, true},
      {"BACKUP/DOCUMENTS", "backup/documents", false, true},
      {"backup/Documents", "backup/Document", false, false},
      {"backup/Documents", "backup/Documents/", false, false},
      {"", "", true, true},
      {"备份/文档", "备份/文档", true, true},
      {"备份/文档", "备份/文件", false, false},
      // "Ä/Ωmega" and "ä/ωMEGA" in UTF-8, whatever the compiler's narrow
      // character set
      {"\xC3\x84/\xCE\xA9mega", "\xC3\xA4/\xCF\x89MEGA", false, true},
      // U+10428 and U+10400, a letter and its capital outside the basic
      // plane: NTFS upper-cases each UTF-16 unit alone and keeps them apart.
      {"\xF0\x90\x90\xA8.txt", "\xF0\x90\x90\x80.txt", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamePathText(c.a, c.b), windows ? c.same_on_windows : c.same_on_linux)
        << c.a << " / " << c.b;
  }
}

// The state files of installed services hold these keys: a change of the
// hash would forget every owed pair and recorded volume at an upgrade.
TEST(ProfileKeyOf, StaysTheKeyThatStateFilesHold) {
  EXPECT_EQ(ProfileKeyOf('t', "/backup"), "t6ea89ff448bf2998");
  EXPECT_NE(ProfileKeyOf('t', "/backup"), ProfileKeyOf('m', "/backup"));
  for (const char* awkward : {"[dir]", ";x", "a=b", "备份\文档", ""}) {
    const std::string key = ProfileKeyOf('p', awkward);
    EXPECT_EQ(key.size(), 17u);
    EXPECT_EQ(key.find_first_not_of("p0123456789abcdef"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace bv
