// The held-folder operations on Windows: rights carried to copies, and links
// in a source or a target never followed. Wine shows links only as Unix
// links, and keeps of a DACL only what its Unix mode can say: the owner's,
// the group's and everyone's access.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Whether the volume of path keeps named data streams. Wine says not, and
// cannot make or list one.
bool KeepsNamedStreams(const std::string& path) {
  const Handle file(CreateFileW(
      Win32Path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD flags = 0;
  return file.valid() &&
         GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags,
                                       nullptr, 0) &&
         (flags & FILE_NAMED_STREAMS) != 0;
}

// The named data streams of the file at path, by name, with their content.
using Streams = std::map<std::wstring, std::string>;

Streams StreamsOf(const std::string& path) {
  const Handle file(CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  std::vector<std::wstring> names;
  EXPECT_EQ(NamedStreams(file.get(), names), ERROR_SUCCESS) << path;
  Streams streams;
  for (const auto& name : names) {
    Handle stream;
    EXPECT_EQ(OpenStream(file.get(), name, GENERIC_READ, FILE_OPEN, stream),
              ERROR_SUCCESS);
    std::string& bytes = streams[name];
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(stream.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
  }
  return streams;
}

// Gives the file at path the named data streams streams.
void WriteStreams(const std::string& path, const Streams& streams) {
  const Handle file(CreateFileW(Win32Path(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  for (const auto& [name, bytes] : streams) {
    Handle stream;
    ASSERT_EQ(OpenStream(file.get(), name, GENERIC_WRITE, FILE_CREATE, stream),
              ERROR_SUCCESS);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(stream.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                          &put, nullptr));
  }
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
  // Copies src/a.txt over bak/a.txt, held by target, as a backup does: to a
  // new name, flushed, then renamed into place.
  void CopyAsABackupDoes(const OpenFolder& target) {
    const OpenFolder source(dir_ / "src/");
    ASSERT_EQ(target.CopyFileFrom(source, "a.txt", "a.tmp"), NewCopy::kDone);
    EXPECT_NO_THROW(FlushFiles({FolderFile{&target, "a.tmp"}}));
    target.Rename("a.tmp", "a.txt");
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

// What a backup reads of a copy that changed since it last looked: the
// owner, group and DACL of both, through their held folders. Wine keeps an
// owner it is given only when it is the Unix user's, so the owner's row
// cannot be shown here.
TEST_F(HeldFolders, CopyWhoseDaclWasWidenedDiffersFromItsSource) {
  using Difference = OpenFolder::RightsDifference;
  const std::string mine = "D:P(A;;FA;;;SY)(A;;FA;;;" + test::OwnSidText() + ")";
  const std::string wide = mine + "(A;;FR;;;WD)";
  const struct {
    const char* name;
    std::string source;
    std::string copy;
    std::optional<Difference> expected;
  } rows[] = {
      {"same.txt", mine, mine, Difference::kNone},
      {"widened.txt", mine, wide, Difference::kOther},
      {"narrowed.txt", wide, mine, Difference::kOther},
  };
  for (const auto& row : rows) {
    for (const char* side : {"src/", "bak/"}) {
      test::WriteFileBytes(dir_ / (side + std::string(row.name)), row.name);
    }
    test::SetDaclText(dir_ / ("src/" + std::string(row.name)), row.source);
    test::SetDaclText(dir_ / ("bak/" + std::string(row.name)), row.copy);
  }
  test::MakeFolders(dir_ / "src/folder");
  test::MakeFolders(dir_ / "bak/folder");
  test::SetDaclText(dir_ / "src/folder", mine);
  test::SetDaclText(dir_ / "bak/folder", wide);
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  for (const auto& row : rows) {
    EXPECT_EQ(target.CompareRights(row.name, source, row.name), row.expected) << row.name;
  }
  EXPECT_EQ(OpenFolder(target, "folder")
                .CompareRights(nullptr, OpenFolder(source, "folder"), nullptr),
            Difference::kOther);
  EXPECT_EQ(target.CompareRights("missing.txt", source, "same.txt"), std::nullopt);
}

// The listing's change time is what tells a backup that a copy's rights may
// have changed: a DACL set on a file moves it.
TEST_F(HeldFolders, DaclChangeMovesTheChangeTimeTheListingGives) {
  const std::string mine = "D:P(A;;FA;;;SY)(A;;FA;;;" + test::OwnSidText() + ")";
  test::WriteFileBytes(dir_ / "bak/a.txt", "a");
  const auto before = OpenFolder(dir_ / "bak/").State("a.txt");
  ASSERT_TRUE(before);
  Sleep(20);
  test::SetDaclText(dir_ / "bak/a.txt", mine);
  const auto after = OpenFolder(dir_ / "bak/").State("a.txt");
  ASSERT_TRUE(after);
  EXPECT_NE(before->changed, FileTime{});
  EXPECT_NE(after->changed, before->changed);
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
  const OpenFolder target(dir_ / "bak/");
  CopyAsABackupDoes(target);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/a.txt"), "new");
  EXPECT_NE(
      GetFileAttributesW(Win32Path(dir_ / "bak/a.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
      0u);
  EXPECT_TRUE(target.RemoveFile("a.txt"));
  EXPECT_EQ(GetFileAttributesW(Win32Path(dir_ / "bak/a.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// A copy carries every named data stream of its source, through the flush
// and the rename, where the file system keeps them; where it keeps none, as
// under Wine, the copy is the content alone and no failure.
TEST_F(HeldFolders, CopyCarriesTheNamedStreamsTheFileSystemKeeps) {
  test::WriteFileBytes(dir_ / "src/a.txt", "content");
  const bool kept = KeepsNamedStreams(dir_ / "src");
  const Streams streams = {
      {L":Zone.Identifier:$DATA", "[ZoneTransfer]\r\nZoneId=3\r\n"},
      {L":empty:$DATA", ""},
      // More than one read of the copy's buffer.
      {L":large:$DATA", std::string((1 << 20) + 7, 'x')},
  };
  if (kept) WriteStreams(dir_ / "src/a.txt", streams);
  test::MakeReadOnly(dir_ / "src/a.txt");
  EXPECT_EQ(StreamsOf(dir_ / "src/a.txt"), kept ? streams : Streams{});
  CopyAsABackupDoes(OpenFolder(dir_ / "bak/"));
  EXPECT_EQ(test::ReadFileBytes(dir_ / "bak/a.txt"), "content");
  EXPECT_EQ(StreamsOf(dir_ / "bak/a.txt"), kept ? streams : Streams{});
}

// A stream that cannot be read fails the file's copy, naming the stream,
// and leaves nothing behind.
TEST_F(HeldFolders, StreamThatCannotBeCopiedFailsTheCopy) {
  test::WriteFileBytes(dir_ / "src/a.txt", "content");
  if (!KeepsNamedStreams(dir_ / "src"))
    GTEST_SKIP() << "this file system keeps no named streams";
  WriteStreams(dir_ / "src/a.txt", {{L":locked:$DATA", "locked"}});
  // Held open with no sharing, as a program that keeps its data there may.
  const Handle locked(CreateFileW(Win32Path(dir_ / "src/a.txt:locked").c_str(),
                                  GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(locked.valid());
  const OpenFolder source(dir_ / "src/");
  const OpenFolder target(dir_ / "bak/");
  try {
    target.CopyFileFrom(source, "a.txt", "a.tmp");
    ADD_FAILURE() << "copied";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              SystemErrorText(ERROR_SHARING_VIOLATION) + " (:locked:$DATA)");
  }
  EXPECT_EQ(GetFileAttributesW(Win32Path(dir_ / "bak/a.tmp").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace bv
