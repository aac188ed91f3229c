// Cases that need Windows means: attributes, share modes, folder links and
// names beyond the ANSI code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/tests/mirror_test_support.h"
#include "tests/test_support_win32.h"

namespace bv::test {
namespace {

using MirrorJobWin32 = MirrorJobTest;

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(Win32Path(path).c_str());
}

void SetAttributes(const std::string& path, DWORD attributes) {
  SetFileAttributesW(Win32Path(path).c_str(), attributes);
}

constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

TEST_F(MirrorJobWin32, HiddenAndSystemFilesAreMirroredWithTheirAttributes) {
  MakeFolders(root_ / "src/docs/new");
  MakeFolders(root_ / "bak/docs");
  WriteFileBytes(root_ / "src/docs/hidden.txt", "h");
  WriteFileBytes(root_ / "src/docs/new/system.txt", "s");
  SetAttributes(root_ / "src/docs/hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(root_ / "src/docs/new/system.txt",
                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/hidden.txt"), "h");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/system.txt"), "s");
  EXPECT_EQ(Attributes(root_ / "bak/docs/hidden.txt") & kKeptAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Attributes(root_ / "bak/docs/new/system.txt") & kKeptAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(MirrorJobWin32, ReadOnlyOrHiddenCopyIsReplacedAndTakesTheSourcesAttributes) {
  if (RunningPrivileged()) GTEST_SKIP() << "Wine as root writes through read-only";
  const struct {
    DWORD source;
    DWORD copy;
  } rows[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY},
  };
  int day = 1;
  for (const auto& row : rows) {
    MakeFolders(root_ / "src/docs");
    MakeFolders(root_ / "bak/docs");
    const std::string source = root_ / "src/docs/a.txt";
    const std::string copy = root_ / "bak/docs/a.txt";
    SetAttributes(source, FILE_ATTRIBUTE_NORMAL);
    WriteFileBytes(source, "new " + std::to_string(day));
    SetFileTimeLocal(source, 2024, 1, ++day, 0, 0, 0);
    SetAttributes(source, row.source);
    SetAttributes(copy, row.copy);
    RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(ReadFileBytes(copy), "new " + std::to_string(day - 1)) << row.copy;
    const DWORD expected = row.source == FILE_ATTRIBUTE_NORMAL ? 0 : row.source;
    EXPECT_EQ(Attributes(copy) & kKeptAttributes, expected) << row.copy;
  }
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// A hidden or read-only copy that is replaced is kept with its attributes, and
// the new copy takes its source's.
TEST_F(MirrorJobWin32, HiddenOrReadOnlyCopyIsKeptWithItsAttributes) {
  WriteConfig("[bak_config]\r\nkeep_days=30\r\n");
  MakeFolders(root_ / "src/docs");
  MakeFolders(root_ / "bak/docs");
  // Both at once is left out: Wine keeps the hidden attribute in an extended
  // attribute, which a file it has just made read-only refuses.
  const DWORD kept_attributes[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "docs/" + std::to_string(i) + ".txt";
    WriteFileBytes(root_ / ("src/" + name), "new");
    SetFileTimeLocal(root_ / ("src/" + name), 2024, 1, 2, 0, 0, 0);
    WriteFileBytes(root_ / ("bak/" + name), "old");
    SetFileTimeLocal(root_ / ("bak/" + name), 2024, 1, 1, 0, 0, 0);
    SetAttributes(root_ / ("bak/" + name), kept_attributes[i]);
    ASSERT_EQ(Attributes(root_ / ("bak/" + name)) & kKeptAttributes, kept_attributes[i]);
  }
  const DateTime start{2024, 1, 3, 9, 0, 0, 0};
  env_.SetNow(start);
  TSearchFileThread(root_ / "src/docs", root_ / "bak", IniFile(program_ / "jdbak.ini"),
                    start)
      .RunJob();
  for (int i = 0; i < 2; ++i) {
    const std::string name = std::to_string(i) + ".txt";
    const std::string kept = root_ / ("bak/docs.versions/2024-01-03 09-00-00/" + name);
    EXPECT_EQ(ReadFileBytes(root_ / ("bak/docs/" + name)), "new") << name;
    EXPECT_EQ(Attributes(root_ / ("bak/docs/" + name)) & kKeptAttributes, 0u) << name;
    EXPECT_EQ(ReadFileBytes(kept), "old") << name;
    EXPECT_EQ(Attributes(kept) & kKeptAttributes, kept_attributes[i]) << name;
  }
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

TEST_F(MirrorJobWin32, SummaryCountsALockedSource) {
  MakeFolders(root_ / "src/docs/new");
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  WriteFileBytes(root_ / "src/docs/b.txt", "bb");
  WriteFileBytes(root_ / "src/docs/new/c.txt", "ccc");
  WriteFileBytes(root_ / "src/docs/new/d.txt", "d");
  std::vector<HANDLE> locks;
  for (const char* file : {"src/docs/a.txt", "src/docs/new/d.txt"}) {
    locks.push_back(CreateFileW(Win32Path(root_ / file).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
  }
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  for (HANDLE lock : locks) CloseHandle(lock);
  EXPECT_EQ(job.Counts(), (JobCounts{4, 2, 5, 2, 0})) << Log();
  EXPECT_EQ(env_.Warnings(), std::vector<std::string>{job.Summary()});
}

TEST_F(MirrorJobWin32, LockedSourceIsLoggedAndTheWalkGoesOn) {
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  WriteFileBytes(root_ / "src/docs/b.txt", "b");
  HANDLE lock = CreateFileW(Win32Path(root_ / "src/docs/a.txt").c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  RunJob(root_ / "src/docs", root_ / "bak");
  CloseHandle(lock);
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(root_ / "src/docs/a.txt",
                                 SystemErrorText(ERROR_SHARING_VIOLATION))),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/b.txt"), "b");
  EXPECT_NE(log.find("]备份完成!"), std::string::npos);
}

// Wine keeps no rights on folders of its own; the Unix folder /usr/share,
// which an ordinary user may not write, is one without write rights.
TEST_F(MirrorJobWin32, TargetFolderWithoutWriteRightsIsLogged) {
  if (RunningPrivileged()) GTEST_SKIP() << "needs an ordinary user";
  const std::string target = "Z:\\usr";
  if (!DirectoryExists(target + "\\share")) GTEST_SKIP() << "not under Wine";
  MakeFolders(root_ / "src/share");
  WriteFileBytes(root_ / "src/share/brisvane-refused-a.txt", "a");
  WriteFileBytes(root_ / "src/share/brisvane-refused-b.txt", "b");
  RunJob(root_ / "src/share", target);
  // The mirror folder that exists there cannot take the source folder's
  // rights either: it is named, and nothing is copied into it.
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(root_ / "src/share" + "\\",
                                 SystemErrorText(ERROR_ACCESS_DENIED))),
            std::string::npos)
      << log;
  EXPECT_FALSE(FileExists(target + "\\share\\brisvane-refused-a.txt"));
  EXPECT_NE(log.find("]备份完成!"), std::string::npos);
}

TEST_F(MirrorJobWin32, UnreachableTargetIsLogged) {
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  const std::string missing = root_ / "file-not-folder";
  WriteFileBytes(missing, "x");
  const TSearchFileThread job = RunJob(root_ / "src/docs", missing);
  const std::string log = Log();
  // The mirror folder cannot be had: it is named once, not once per file.
  EXPECT_NE(log.find(FailureLine(missing + "\\docs", "")), std::string::npos) << log;
  EXPECT_EQ(log.find(FailureLine(root_ / "src/docs/a.txt", "")), std::string::npos)
      << log;
  EXPECT_EQ(job.Counts().files_copied, 0u);
  EXPECT_EQ(ReadFileBytes(missing), "x");
  EXPECT_NE(log.find("]备份完成!"), std::string::npos);
}

TEST_F(MirrorJobWin32, FolderLinksAreSkippedWithALine) {
  MakeFolders(root_ / "src/docs/sub");
  MakeFolders(root_ / "bak/docs/sub");
  WriteFileBytes(root_ / "src/docs/sub/a.txt", "a");
  const std::string link = root_ / "src/docs/sub/loop";
  // Wine 8 answers success and makes nothing; Windows without developer mode
  // refuses an ordinary user.
  if (!CreateSymbolicLinkW(
          Win32Path(link).c_str(), Win32Path(root_ / "src/docs").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      Attributes(link) == INVALID_FILE_ATTRIBUTES ||
      (Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system makes no folder links for an ordinary user";
  }
  RunJob(root_ / "src/docs", root_ / "bak");
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(link, kFolderLinkSkipped)), std::string::npos) << log;
  EXPECT_EQ(Attributes(root_ / "bak/docs/sub/loop"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/sub/a.txt"), "a");
}

// Any user can make a junction, and under Wine a Unix link stands for one:
// planted in the target where the mirror folder, a subfolder of it or a copy
// belongs, it is never written or removed through; the job names it and goes
// on with the rest.
TEST_F(MirrorJobWin32, LinkPlantedInTheTargetIsNeverWrittenThrough) {
  const struct {
    const char* link;
    const char* points_to;
    const char* named;
    std::string_view reason;
    // A copy made all the same, beside the link, and its bytes.
    const char* copied;
    const char* bytes;
  } rows[] = {
      {"bak/docs", "outside", "bak/docs", kTargetNotAFolder, nullptr, nullptr},
      {"bak/docs/sub", "outside", "src/docs/sub", kTargetNotAFolder, "bak/docs/a.txt",
       "a"},
      // Windows lists a link to a file as a reparse point, which gets
      // kTargetNotAFile; Wine lists a Unix link to a file as the file it
      // leads to, so the new copy is renamed over the link, never written
      // through it.
      {"bak/docs/a.txt", "outside/secret.txt", nullptr, {}, "bak/docs/a.txt", "a"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // Each case in a folder of its own: Wine cannot remove a Unix link to a
    // folder, so one case's link would stay in the next one's way.
    const std::string at = "case" + std::to_string(++n) + "/";
    MakeFolders(root_ / (at + "src/docs/sub"));
    MakeFolders(root_ / (at + "bak"));
    MakeFolders(root_ / (at + "outside"));
    WriteFileBytes(root_ / (at + "src/docs/a.txt"), "a");
    WriteFileBytes(root_ / (at + "src/docs/sub/b.txt"), "b");
    WriteFileBytes(root_ / (at + "outside/secret.txt"), "secret");
    MakeFolders(ExtractFolder(root_ / (at + row.link)));
    if (!MakeUnixLink(root_ / (at + row.link), root_ / (at + row.points_to)))
      GTEST_SKIP() << "no links can be made here";
    const TSearchFileThread job = RunJob(root_ / (at + "src/docs"), root_ / (at + "bak"));
    EXPECT_EQ(CountEntries(root_ / (at + "outside")), 1);
    EXPECT_EQ(ReadFileBytes(root_ / (at + "outside/secret.txt")), "secret");
    const std::string log = Log();
    if (row.named != nullptr) {
      EXPECT_NE(log.find(FailureLine(root_ / (at + row.named), row.reason)),
                std::string::npos)
          << log;
      EXPECT_GE(job.Counts().failures, 1u);
    }
    EXPECT_NE(log.find("]备份完成!"), std::string::npos) << log;
    if (row.copied != nullptr) {
      EXPECT_EQ(ReadFileBytes(root_ / (at + row.copied)), row.bytes);
    }
  }
}

// A link in a source is never followed: a link to a folder gets its line and
// its count, a link to a file a failure line; neither is copied.
TEST_F(MirrorJobWin32, LinksInTheSourceAreNotFollowed) {
  MakeFolders(root_ / "src/docs");
  MakeFolders(root_ / "private");
  WriteFileBytes(root_ / "private/salaries.txt", "secret");
  WriteFileBytes(root_ / "src/docs/a.txt", "a");
  if (!MakeUnixLink(root_ / "src/docs/folder-link", root_ / "private") ||
      !MakeUnixLink(root_ / "src/docs/s.txt", root_ / "private/salaries.txt")) {
    GTEST_SKIP() << "no links can be made here";
  }
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  const std::string log = Log();
  EXPECT_NE(log.find(FailureLine(root_ / "src/docs/folder-link", kFolderLinkSkipped)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(root_ / "src/docs/s.txt" + " 备份失败"), std::string::npos) << log;
  EXPECT_EQ(job.Counts(), (JobCounts{2, 1, 1, 2, 1})) << log;
  EXPECT_EQ(CountEntries(root_ / "bak/docs"), 1);
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
}

// Wine keeps of a DACL what a Unix mode can say: the owner's, the group's and
// everyone's access. A file and a folder that grant only their owner stay so
// in the backup, though the backup folder grants everyone read access.
TEST_F(MirrorJobWin32, CopiesAndNewFoldersKeepTheirSourcesRights) {
  const std::string mine = "D:P(A;;FA;;;SY)(A;;FA;;;" + OwnSidText() + ")";
  MakeFolders(root_ / "src/docs/private");
  MakeFolders(root_ / "bak");
  WriteFileBytes(root_ / "src/docs/mine.txt", "mine");
  WriteFileBytes(root_ / "src/docs/shared.txt", "shared");
  WriteFileBytes(root_ / "src/docs/private/deep.txt", "deep");
  SetDaclText(root_ / "src/docs/mine.txt", mine);
  SetDaclText(root_ / "src/docs/private", mine);
  ASSERT_EQ(RightsText(root_ / "src/docs/mine.txt").find(";WD)"), std::string::npos)
      << RightsText(root_ / "src/docs/mine.txt");
  ASSERT_NE(RightsText(root_ / "bak").find(";WD)"), std::string::npos)
      << RightsText(root_ / "bak");
  RunJob(root_ / "src/docs", root_ / "bak");
  for (const char* path :
       {"docs/mine.txt", "docs/shared.txt", "docs/private", "docs/private/deep.txt"}) {
    EXPECT_EQ(RightsText(root_ / ("bak/" + std::string(path))),
              RightsText(root_ / ("src/" + std::string(path))))
        << path;
  }
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/private/deep.txt"), "deep");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// When the entry at path last changed, content, attributes or rights.
std::int64_t ChangeTimeOf(const std::string& path) {
  const HANDLE file =
      CreateFileW(Utf16(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILE_BASIC_INFO basic{};
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return ok ? basic.ChangeTime.QuadPart : -1;
}

// A file and a folder shut to their owner after they were backed up: the
// existing copies take the source's rights again on the next backup, as far
// as Wine keeps them, though their content is unchanged. Copies whose
// source did not change are not touched.
TEST_F(MirrorJobWin32, ExistingCopiesTakeTheirSourcesRightsAgain) {
  const std::string mine = "D:P(A;;FA;;;SY)(A;;FA;;;" + OwnSidText() + ")";
  MakeFolders(root_ / "src/docs/private");
  MakeFolders(root_ / "bak");
  WriteFileBytes(root_ / "src/docs/mine.txt", "mine");
  WriteFileBytes(root_ / "src/docs/private/deep.txt", "deep");
  RunJob(root_ / "src/docs", root_ / "bak");
  ASSERT_NE(RightsText(root_ / "bak/docs/mine.txt").find(";WD)"), std::string::npos)
      << RightsText(root_ / "bak/docs/mine.txt");
  const std::int64_t unchanged = ChangeTimeOf(root_ / "bak/docs/private/deep.txt");
  const std::int64_t folder = ChangeTimeOf(root_ / "bak/docs/private");
  Sleep(20);
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ChangeTimeOf(root_ / "bak/docs/private/deep.txt"), unchanged);
  EXPECT_EQ(ChangeTimeOf(root_ / "bak/docs/private"), folder);
  SetDaclText(root_ / "src/docs/mine.txt", mine);
  SetDaclText(root_ / "src/docs/private", mine);
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  for (const char* path : {"docs/mine.txt", "docs/private"}) {
    EXPECT_EQ(RightsText(root_ / ("bak/" + std::string(path))),
              RightsText(root_ / ("src/" + std::string(path))))
        << path;
  }
  EXPECT_EQ(job.Counts().files_copied, 0u);
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// A copy and a folder whose own DACL someone widened after the backup take
// their source's again on the next one, as far as Wine keeps a DACL (as Unix
// mode bits: the ACE for everyone stands), without being copied again. The
// change time of the copy, which the listing gives, is what tells.
TEST_F(MirrorJobWin32, CopiesWidenedInTheTargetTakeTheirSourcesRightsAgain) {
  const std::string mine = "D:P(A;;FA;;;SY)(A;;FA;;;" + OwnSidText() + ")";
  const std::string wide = mine + "(A;;FR;;;WD)";
  MakeFolders(root_ / "src/docs/private");
  MakeFolders(root_ / "bak");
  WriteFileBytes(root_ / "src/docs/mine.txt", "mine");
  WriteFileBytes(root_ / "src/docs/private/deep.txt", "deep");
  SetDaclText(root_ / "src/docs/mine.txt", mine);
  SetDaclText(root_ / "src/docs/private", mine);
  RunJob(root_ / "src/docs", root_ / "bak");
  const std::string widened[] = {"docs/mine.txt", "docs/private"};
  for (const std::string& path : widened) {
    SetDaclText(root_ / ("bak/" + path), wide);
    ASSERT_NE(RightsText(root_ / ("bak/" + path)), RightsText(root_ / ("src/" + path)))
        << path;
  }
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  for (const std::string& path : widened) {
    EXPECT_EQ(RightsText(root_ / ("bak/" + path)), RightsText(root_ / ("src/" + path)))
        << path;
  }
  EXPECT_EQ(job.Counts().files_copied, 0u);
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// 錦 is E5 5C in code page 936, whose second byte is the separator's; inside
// the program it is UTF-8, where no byte of it can be taken for one.
TEST_F(MirrorJobWin32, NameWhoseAnsiFormHoldsASeparatorByteKeepsItsFolder) {
  ASSERT_EQ(GetACP(), 936u) << "run under a Chinese code page";
  const std::string name = "錦";
  ASSERT_EQ(ToAnsi(name), "\xE5\x5C");
  EXPECT_EQ(LastDirName(root_ / (name + "/")), name);
  EXPECT_EQ(ResolveFolder(root_.path() + name), root_.path() + name + "\\");
  MakeFolders(root_.path() + name + "\\" + name);
  WriteFileBytes(root_.path() + name + "\\a.txt", "a");
  WriteFileBytes(root_.path() + name + "\\" + name + "\\b.txt", "b");
  RunJob(root_.path() + name, root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / ("bak/" + name + "/a.txt")), "a");
  EXPECT_EQ(ReadFileBytes(root_ / ("bak/" + name + "/" + name + "/b.txt")), "b");
  EXPECT_EQ(CountEntries(root_ / "bak"), 1);
  // The second pass finds the copies unchanged: nothing fails, nothing moves.
  RunJob(root_.path() + name, root_ / "bak");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// The copies' stamps come from one listing of their folder, so a copy must be
// found by the name Windows would open, whatever the case of its letters.
TEST_F(MirrorJobWin32, CopiesAreMatchedWithoutRegardToCase) {
  const struct {
    const char* source;
    const char* copy;
    bool changed;
  } rows[] = {
      {"Report.TXT", "report.txt", false},     {"Report.TXT", "report.txt", true},
      {"sub/Notes.md", "SUB/notes.MD", false}, {"Sub/Notes.md", "SUB/notes.MD", true},
      {"ÆRØ/Ærø.txt", "æRø/ærØ.TXT", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.source) + (row.changed ? " changed" : " unchanged"));
    RemoveTree(root_ / "src");
    RemoveTree(root_ / "bak");
    const std::string source = root_ / ("src/docs/" + std::string(row.source));
    const std::string copy = root_ / ("bak/docs/" + std::string(row.copy));
    MakeFolders(ExtractFolder(source));
    MakeFolders(ExtractFolder(copy));
    // Of one size: only the time tells.
    WriteFileBytes(source, "source");
    WriteFileBytes(copy, "copy!!");
    SetFileTimeLocal(source, 2024, 3, 5, 10, 0, 0);
    SetFileTimeLocal(copy, 2024, 3, 5, 10, 0, row.changed ? 2 : 0);
    RunJob(root_ / "src/docs", root_ / "bak");
    // Read through the source's spelling: Windows opens the copy by it.
    EXPECT_EQ(ReadFileBytes(root_ / ("bak/docs/" + std::string(row.source))),
              row.changed ? "source" : "copy!!");
    // No second copy or folder beside the first.
    EXPECT_EQ(CountEntries(root_ / "bak/docs"), 1);
    EXPECT_EQ(CountEntries(ExtractFolder(copy)), 1);
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  }
}

// U+10428 and U+10400 in UTF-8: a small letter and its capital outside the
// basic plane, which NTFS keeps apart since it upper-cases each UTF-16 unit
// alone.
constexpr const char* kSmallDeseret = "\xF0\x90\x90\xA8";
constexpr const char* kCapitalDeseret = "\xF0\x90\x90\x80";

TEST(OpenFolderWin32, LooksNamesUpAsTheFileSystemMatchesThem) {
  TempDir dir;
  for (const std::string& name :
       {std::string("Report.TXT"), std::string("\xC3\x86R\xC3\xB8.txt"),
        std::string(kSmallDeseret) + ".txt"}) {
    WriteFileBytes(dir / name, "x");
    SetFileTimeLocal(dir / name, 2024, 3, 5, 10, 0, 0);
  }
  MakeFolders(dir / "Sub");
  const struct {
    std::string name;
    bool file;
    bool folder;
  } rows[] = {
      {"Report.TXT", true, false},
      {"report.txt", true, false},
      {"REPORT.txt", true, false},
      {"Report.TXT.", false, false},
      // "ÆRø.txt" as "ærØ.TXT"
      {"\xC3\xA6r\xC3\x98.TXT", true, false},
      {std::string(kSmallDeseret) + ".txt", true, false},
      {std::string(kSmallDeseret) + ".TXT", true, false},
      {std::string(kCapitalDeseret) + ".txt", false, false},
      {"sub", false, true},
      {"SUB", false, true},
      {"missing", false, false},
  };
  const OpenFolder folder(dir.path());
  for (const auto& row : rows) {
    EXPECT_EQ(folder.FileStamp(row.name.c_str()).has_value(), row.file) << row.name;
    EXPECT_EQ(folder.HasFolder(row.name.c_str()), row.folder) << row.name;
  }
}

// A capital that NTFS keeps apart from a copied small letter is a new file,
// however equal the stamps.
TEST_F(MirrorJobWin32, SupplementaryLettersThatDifferInCaseAreTwoFiles) {
  const std::string small = std::string(kSmallDeseret) + ".txt";
  const std::string capital = std::string(kCapitalDeseret) + ".txt";
  MakeFolders(root_ / "src/docs");
  WriteFileBytes(root_ / ("src/docs/" + small), "small");
  SetFileTimeLocal(root_ / ("src/docs/" + small), 2024, 3, 5, 10, 0, 0);
  RunJob(root_ / "src/docs", root_ / "bak");
  WriteFileBytes(root_ / ("src/docs/" + capital), "capital");
  SetFileTimeLocal(root_ / ("src/docs/" + capital), 2024, 3, 5, 10, 0, 0);
  const TSearchFileThread job = RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / ("bak/docs/" + small)), "small");
  EXPECT_EQ(ReadFileBytes(root_ / ("bak/docs/" + capital)), "capital");
  EXPECT_EQ(job.Counts().files_copied, 1u) << Log();
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

TEST(ListFolderWin32, EntriesCarryTheStampsOfTheirFiles) {
  TempDir dir;
  WriteFileBytes(dir / "a.txt", "a");
  SetFileTimeLocal(dir / "a.txt", 2024, 3, 5, 10, 11, 13);
  MakeFolders(dir / "sub");
  int files = 0;
  EXPECT_TRUE(ListFolder(dir.path(), [&](const FolderEntry& entry) {
    if (entry.is_folder) {
      EXPECT_FALSE(entry.stamp) << entry.name;
      return;
    }
    ++files;
    ASSERT_TRUE(entry.stamp);
    EXPECT_EQ(*entry.stamp, ReadFileStamp(dir / "a.txt"));
    EXPECT_EQ(*entry.stamp, (DateTime{2024, 3, 5, 10, 11, 12, 0}));
  }));
  EXPECT_EQ(files, 1);
}

TEST(ListFolderWin32, FolderThatCannotBeListedSaysWhy) {
  TempDir dir;
  const struct {
    std::string folder;
    DWORD error;
  } rows[] = {
      {dir / "missing/", ERROR_PATH_NOT_FOUND},
      {dir / "missing/deeper/", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(ListFolder(row.folder, [&](const FolderEntry& entry) {
      ADD_FAILURE() << entry.name;
    })) << row.folder;
    EXPECT_EQ(LastSystemErrorText(), SystemErrorText(row.error)) << row.folder;
    EXPECT_FALSE(OpenFolder(row.folder).List([](const FolderEntry&) {}));
    EXPECT_EQ(LastSystemErrorText(), SystemErrorText(row.error)) << row.folder;
  }
}

// Wine keeps no rights on folders of its own; a Unix folder the ordinary user
// may not read, such as root's home, is one without read rights.
TEST(ListFolderWin32, FolderWithoutReadRightsSaysWhy) {
  if (RunningPrivileged()) GTEST_SKIP() << "needs an ordinary user";
  const std::string folder = "Z:\\root\\";
  if (!DirectoryExists(folder)) GTEST_SKIP() << "not under Wine";
  EXPECT_FALSE(ListFolder(folder, [](const FolderEntry&) {}));
  EXPECT_EQ(LastSystemErrorText(), SystemErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace bv::test
