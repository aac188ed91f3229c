// The held-folder operations on Windows: rights carried to copies, and links
// in a source or a target never followed. Wine shows links only as Unix
// links, and keeps of a DACL only what its Unix mode can say: the owner's,
// the group's and everyone's access.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file_ops.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "platform/win32_text.h"
#include "tests/test_support.h"
#include "tests/test_support_win32.h"

namespace bv {
namespace {

using test::TempDir;

// Whether the DACL text grants anything to everyone, all users or all
// authenticated users.
bool GrantsOthers(const std::string& sddl) {
  for (const char* sid : {";WD)", ";BU)", ";AU)"}) {
    if (sddl.find(sid) != std::string::npos) return true;
  }
  return false;
}

class HeldFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeFolders(dir_ / "src");
    test::MakeFolders(dir_ / "bak");
    test::MakeFolders(dir_ / "elsewhere");
    test::WriteFileBytes(dir_ / "elsewhere/secret.txt", "secret");
  }
  // Links to the folder elsewhere and to the file in it.
  bool MakeLinks(const std::string& folder) {
    return test::MakeUnixLink(dir_ / (folder + "/folder-link"), dir_ / "elsewhere") &&
           test::MakeUnixLink(dir_ / (folder + "/file-link"),
                              dir_ / "elsewhere/secret.txt");
  }
  void ExpectElsewhereUntouched() {
    EXPECT_EQ(test::ReadFileBytes(dir_ / "elsewhere/secret.txt"), "secret");
    int entries = 0;
    ListFolder(dir_ / "elsewhere/", [&](const FolderEntry& entry) {
      if (entry.name[0] != '.') ++entries;
    });
    EXPECT_EQ(entries, 1);
  }
  TempDir dir_;
};

TEST_F(HeldFolders, CopyTakesItsSourcesDaclAsWineStoresIt) {
  const std::string me = test::OwnSidText();
  const struct {
    const char* name;
    std::string dacl;
  } rows[] = {
      {"mine.txt", "D:P(A;;FA;;;SY)(A;;FA;;;" + me + ")"},
      {"shared.txt", "D:P(A;;FA;;;SY)(A;;FA;;;" + me + ")(A;;FR;;;WD)"},
  };
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  for (const auto& row : rows) {
    test::WriteFileBytes(dir_ / ("src/" + std::string(row.name)), row.name);
    test::SetDaclText(dir_ / ("src/" + std::string(row.name)), row.dacl);
    const std::string temp = std::string(row.name) + ".tmp";
    ASSERT_EQ(target.CopyFileFrom(source, row.name, temp.c_str()), NewCopy::kDone);
    EXPECT_EQ(test::ReadFileBytes(dir_ / ("bak/" + temp)), row.name);
    EXPECT_EQ(test::RightsText(dir_ / ("bak/" + temp)),
              test::RightsText(dir_ / ("src/" + std::string(row.name))))
        << row.name;
  }
  EXPECT_FALSE(GrantsOthers(test::RightsText(dir_ / "bak/mine.txt.tmp")))
      << test::RightsText(dir_ / "bak/mine.txt.tmp");
  // What the target folder would have given a new file.
  test::WriteFileBytes(dir_ / "bak/plain.txt", "");
  EXPECT_TRUE(GrantsOthers(test::RightsText(dir_ / "bak/plain.txt")))
      << test::RightsText(dir_ / "bak/plain.txt");
}

TEST_F(HeldFolders, FolderIsMadePrivateAndThenTakesItsSourcesRights) {
  test::MakeFolders(dir_ / "src/shared");
  const OpenFolder target(dir_ / "bak/");
  ASSERT_TRUE(target.MakeFolder("shared"));
  EXPECT_FALSE(GrantsOthers(test::RightsText(dir_ / "bak/shared")))
      << test::RightsText(dir_ / "bak/shared");
  const OpenFolder source(dir_ / "src/");
  const OpenFolder made(target, "shared");
  ASSERT_TRUE(made.ok()) << made.Error();
  EXPECT_TRUE(made.TakeRights(OpenFolder(source, "shared")));
  EXPECT_EQ(test::RightsText(dir_ / "bak/shared"), test::RightsText(dir_ / "src/shared"));
  EXPECT_FALSE(target.MakeFolder("shared"));
}

TEST_F(HeldFolders, LinksInASourceAreNeitherEnteredNorRead) {
  if (!MakeLinks("src")) GTEST_SKIP() << "no links can be made here";
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  bool listed_folder_link = false;
  ASSERT_TRUE(source.List([&](const FolderEntry& entry) {
    if (std::string(entry.name) == "folder-link") {
      listed_folder_link = true;
      EXPECT_TRUE(entry.is_folder_link);
      ASSERT_TRUE(entry.state);
      EXPECT_EQ(entry.state->kind, FileState::Kind::kOther);
    }
  }));
  EXPECT_TRUE(listed_folder_link);
  EXPECT_FALSE(source.HasFolder("folder-link"));
  const OpenFolder entered(source, "folder-link");
  EXPECT_FALSE(entered.ok());
  EXPECT_EQ(entered.Error(), SystemErrorText(kLinkError));
  EXPECT_FALSE(
      entered.List([](const FolderEntry& entry) { ADD_FAILURE() << entry.name; }));
  // Wine shows a Unix link to a file as a file; it is not read all the same.
  EXPECT_THROW(target.CopyFileFrom(source, "file-link", "copy"), std::runtime_error);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/copy"), "");
  EXPECT_FALSE(target.State("copy"));
}

// A link where the mirror expects its own folder or file: nothing is written
// or removed at the place it leads to.
TEST_F(HeldFolders, LinksInATargetAreNeverWrittenOrRemovedThrough) {
  if (!MakeLinks("bak")) GTEST_SKIP() << "no links can be made here";
  test::WriteFileBytes(dir_ / "src/new.txt", "new");
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  EXPECT_FALSE(OpenFolder(target, "folder-link").ok());
  EXPECT_FALSE(target.HasFolder("folder-link"));
  EXPECT_FALSE(target.MakeFolder("folder-link"));
  EXPECT_EQ(target.CopyFileFrom(source, "new.txt", "file-link"), NewCopy::kTargetExists);
  EXPECT_EQ(target.Link("file-link", target, "kept"), NewLink::kFailed);
  EXPECT_THROW(target.MoveTo("file-link", target, "moved"), std::runtime_error);
  ExpectElsewhereUntouched();
  // A copy renamed over a link replaces the link.
  ASSERT_EQ(target.CopyFileFrom(source, "new.txt", "temp"), NewCopy::kDone);
  target.Rename("temp", "file-link");
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/file-link"), "new");
  ExpectElsewhereUntouched();
  // Removing a link removes at most the link, never what it leads to, even
  // an empty folder; a folder link is not taken for an empty folder. (Wine
  // follows its Unix links whatever it is told, so they are left alone.)
  test::MakeFolders(dir_ / "empty");
  ASSERT_TRUE(test::MakeUnixLink(dir_ / "bak/empty-link", dir_ / "empty"));
  EXPECT_FALSE(target.RemoveFolder("empty-link"));
  target.RemoveFile("empty-link");
  target.RemoveFile("folder-link");
  EXPECT_NE(GetFileAttributesW(Win32Path(dir_ / "empty").c_str()),
            INVALID_FILE_ATTRIBUTES);
  target.RemoveFile("file-link");
  ExpectElsewhereUntouched();
}

// A held folder that is moved away and replaced by a link between the look
// and the write: what is written still lands in the folder held.
TEST_F(HeldFolders, FolderSwappedForALinkAfterItWasOpenedIsNotLeft) {
  test::MakeFolders(dir_ / "bak/docs");
  test::WriteFileBytes(dir_ / "src/new.txt", "new");
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  const OpenFolder docs(target, "docs");
  ASSERT_TRUE(docs.ok()) << docs.Error();
  ASSERT_TRUE(MoveFileW(Win32Path(dir_ / "bak/docs").c_str(),
                        Win32Path(dir_ / "bak/moved").c_str()));
  if (!test::MakeUnixLink(dir_ / "bak/docs", dir_ / "elsewhere"))
    GTEST_SKIP() << "no links can be made here";
  EXPECT_TRUE(docs.MakeFolder("made")) << LastSystemErrorText();
  EXPECT_EQ(docs.CopyFileFrom(source, "new.txt", "copy"), NewCopy::kDone);
  EXPECT_NE(GetFileAttributesW(Win32Path(dir_ / "bak/moved/made").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/moved/copy"), "new");
  // Wine renames by the folder's old name, which it no longer finds: the
  // rename fails there, and reaches nothing else either.
  try {
    docs.Rename("copy", "new.txt");
    EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/moved/new.txt"), "new");
  } catch (const std::runtime_error&) {
  }
  ExpectElsewhereUntouched();
  EXPECT_FALSE(OpenFolder(target, "docs").ok());
}

TEST_F(HeldFolders, ReadOnlyCopyIsFlushedAndRenamedOverAReadOnlyOne) {
  test::WriteFileBytes(dir_ / "src/a.txt", "new");
  test::WriteFileBytes(dir_ / "bak/a.txt", "old");
  test::MakeReadOnly(dir_ / "src/a.txt");
  test::MakeReadOnly(dir_ / "bak/a.txt");
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  ASSERT_EQ(target.CopyFileFrom(source, "a.txt", "a.tmp"), NewCopy::kDone);
  EXPECT_NO_THROW(FlushFiles({FolderFile{&target, "a.tmp"}}));
  target.Rename("a.tmp", "a.txt");
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/a.txt"), "new");
  EXPECT_NE(
      GetFileAttributesW(Win32Path(dir_ / "bak/a.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
      0u);
  EXPECT_TRUE(target.RemoveFile("a.txt"));
  EXPECT_EQ(GetFileAttributesW(Win32Path(dir_ / "bak/a.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace bv
