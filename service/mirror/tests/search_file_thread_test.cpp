#include "service/mirror/search_file_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/tests/mirror_test_support.h"

namespace bv::test {
namespace {

void WriteWithTime(const std::string& path, std::string_view bytes, int day,
                   int second = 0) {
  WriteFileBytes(path, bytes);
  SetFileTimeLocal(path, 2023, 4, day, 10, 0, second);
}

std::string CompletionLine(const std::string& normalised_source) {
  return "目录[" + normalised_source + "]备份完成!";
}

using MirrorJob = MirrorJobTest;

// A copy is current when its size and last-write time are its source's; the
// content is not read. The target here keeps times finer than a second.
TEST_F(MirrorJob, CopiesWhatDiffersInSizeOrTime) {
  MakeFolders(root_ / "src/docs");
  MakeFolders(root_ / "bak/docs");
  // Same time and size, other content: taken as unchanged.
  WriteWithTime(root_ / "src/docs/same.txt", "source", 1);
  WriteWithTime(root_ / "bak/docs/same.txt", "copy!!", 1);
  // Same time, other size: copied.
  WriteWithTime(root_ / "src/docs/size.txt", "source", 1);
  WriteWithTime(root_ / "bak/docs/size.txt", "copy", 1);
  // Within one two-second step: copied, as the target keeps the difference.
  WriteWithTime(root_ / "src/docs/step.txt", "source", 1, 0);
  WriteWithTime(root_ / "bak/docs/step.txt", "copy!!", 1, 1);
  WriteWithTime(root_ / "src/docs/changed.txt", "source", 2);
  WriteWithTime(root_ / "bak/docs/changed.txt", "copy", 1);
  // A copy newer than its source is replaced by the older source.
  WriteWithTime(root_ / "src/docs/older.txt", "source", 1);
  WriteWithTime(root_ / "bak/docs/older.txt", "copy", 9);
  WriteWithTime(root_ / "src/docs/new.txt", "source", 1);

  RunJob(root_ / "src/docs", root_ / "bak");

  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/same.txt"), "copy!!");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/size.txt"), "source");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/step.txt"), "source");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/changed.txt"), "source");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/older.txt"), "source");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new.txt"), "source");
  EXPECT_TRUE(SameFileStamp(root_ / "src/docs/older.txt", root_ / "bak/docs/older.txt"));
  EXPECT_NE(Log().find(CompletionLine(root_ / "src/docs/")), std::string::npos) << Log();
}

TEST_F(MirrorJob, NewSubfolderIsCopiedWholeAndWalkedNextTime) {
  MakeFolders(root_ / "src/docs/new/deep");
  MakeFolders(root_ / "src/docs/new/empty");
  WriteWithTime(root_ / "src/docs/new/a.txt", "a", 3);
  WriteWithTime(root_ / "src/docs/new/deep/b.txt", "b", 4);

  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/a.txt"), "a");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/deep/b.txt"), "b");
  EXPECT_TRUE(DirectoryExists(root_ / "bak/docs/new/empty"));
  EXPECT_TRUE(SameFileStamp(root_ / "src/docs/new/deep/b.txt",
                            root_ / "bak/docs/new/deep/b.txt"));

  WriteWithTime(root_ / "src/docs/new/deep/b.txt", "b2", 5);
  WriteWithTime(root_ / "src/docs/new/deep/c.txt", "c", 5);
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/deep/b.txt"), "b2");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/new/deep/c.txt"), "c");
}

TEST_F(MirrorJob, NothingInTheTargetIsDeleted) {
  MakeFolders(root_ / "src/docs");
  WriteWithTime(root_ / "src/docs/gone.txt", "kept", 1);
  RunJob(root_ / "src/docs", root_ / "bak");
  RemoveTree(root_ / "src/docs/gone.txt");
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/gone.txt"), "kept");
}

TEST_F(MirrorJob, DotFilesAreMirrored) {
  MakeFolders(root_ / "src/docs/.hidden-folder");
  WriteWithTime(root_ / "src/docs/.hidden", "h", 1);
  WriteWithTime(root_ / "src/docs/.hidden-folder/x", "x", 1);
  MakeFolders(root_ / "bak/docs/.hidden-folder");
  RunJob(root_ / "src/docs", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/.hidden"), "h");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/.hidden-folder/x"), "x");
}

// A missing source (an unplugged drive, a renamed folder) must not pass for a
// backup that merely found nothing to do.
TEST_F(MirrorJob, EmptySourceGivesTheSubfolderAndMissingOneAFailureLineAsWell) {
  for (const bool exists : {true, false}) {
    TempDir root;
    if (exists) MakeFolders(root / "src/docs");
    RunJob(root / "src/docs", root / "bak");
    EXPECT_TRUE(DirectoryExists(root / "bak/docs"));
    EXPECT_EQ(CountEntries(root / "bak"), 1);
    EXPECT_EQ(CountEntries(root / "bak/docs"), 0);
    const std::string log = Log();
    EXPECT_NE(log.find(CompletionLine(root / "src/docs/")), std::string::npos);
    // Whatever words the system has for a missing folder.
    const std::string failure = FailureLine(root / "src/docs/", "");
    EXPECT_EQ(log.find(failure) != std::string::npos, !exists) << log;
    EXPECT_EQ(log.find("备份失败") != std::string::npos, !exists) << log;
  }
}

// Every file and folder below root, as relative paths with "/".
std::vector<std::string> TreeBelow(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(std::filesystem::relative(entry.path(), root).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A target inside its source would otherwise be copied into itself at every
// backup, one level deeper each time.
TEST_F(MirrorJob, TargetInsideTheSourceIsPassedOver) {
  const struct {
    const char* target;     // below root, as configured
    const char* pass_over;  // the folder left out, below the source
    const char* logged;     // the same, below root, as the log names it
    bool windows_only;
  } cases[] = {
      {"src/docs/bak", "bak", "src/docs/bak", false},
      // A new subfolder holds it: the tree copy passes over it as well.
      {"src/docs/new/deep/bak", "new/deep/bak", "src/docs/new/deep/bak", false},
      // The target is the source: the mirror's subfolder lies inside.
      {"src/docs", "docs", "src/docs/docs", false},
      {"SRC/Docs/BAK", "bak", "SRC/Docs/BAK", true},
  };
  const std::vector<std::string> files = {"a.txt", "sub/b.txt", "new/c.txt",
                                          "new/deep/d.txt"};
  for (const auto& c : cases) {
    if (c.windows_only && kPathSeparator != '\\') continue;
    SCOPED_TRACE(c.target);
    TempDir root;
    for (const auto& file : files) {
      MakeFolders(ExtractFolder(root / ("src/docs/" + file)));
      WriteWithTime(root / ("src/docs/" + file), file, 1);
    }
    const std::string mirror = std::string(c.target) + "/docs";
    // The source as it was, each entry once more in the mirror, the folders
    // made for the mirror, and nothing else.
    std::vector<std::string> expected = {"src", "src/docs", mirror};
    for (const auto& path : TreeBelow(root / "src/docs")) {
      expected.push_back("src/docs/" + path);
      expected.push_back(mirror + "/" + path);
    }
    for (std::string folder = c.pass_over;;) {
      expected.push_back("src/docs/" + folder);
      const auto at = folder.rfind('/');
      if (at == std::string::npos) break;
      folder.resize(at);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

    RunJob(root / "src/docs", root / c.target);
    WriteWithTime(root / "src/docs/a.txt", "a2", 2);
    RunJob(root / "src/docs", root / c.target);

    std::vector<std::string> all = TreeBelow(root.path());
    if (c.windows_only) {
      // The target was configured in other letters than the folders have.
      for (auto* list : {&all, &expected}) {
        for (auto& path : *list) {
          std::transform(path.begin(), path.end(), path.begin(),
                         [](unsigned char ch) { return std::tolower(ch); });
        }
        std::sort(list->begin(), list->end());
      }
    }
    EXPECT_EQ(all, expected);
    EXPECT_EQ(ReadFileBytes(root / (mirror + "/a.txt")), "a2");
    const std::string log = Log();
    const std::string line =
        "目录[" + (root / c.logged) + kPathSeparator + "]是备份目标,位于源目录内,不备份";
    int lines = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      ++lines;
    EXPECT_EQ(lines, 2) << log;
    EXPECT_EQ(log.find("备份失败"), std::string::npos) << log;
  }
}

TEST_F(MirrorJob, TrailingSeparatorsLandInTheSamePlace) {
  MakeFolders(root_ / "src/docs");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  RunJob(root_ / "src/docs", root_ / "bak");
  WriteWithTime(root_ / "src/docs/b.txt", "b", 1);
  RunJob(root_ / "src/docs/", root_ / "bak/");
  WriteWithTime(root_ / "src/docs/c.txt", "c", 1);
  RunJob(root_ / "src//docs", root_ / "bak//");
  EXPECT_EQ(CountEntries(root_ / "bak"), 1);
  EXPECT_EQ(CountEntries(root_ / "bak/docs"), 3);
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/c.txt"), "c");
}

// Separators at the end are resolved away before the mirror folder is named,
// so the source keeps its own folder below the target.
TEST_F(MirrorJob, DoubledSeparatorsAtTheEndKeepTheMirrorFolder) {
  MakeFolders(root_ / "src/docs/sub");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  WriteWithTime(root_ / "src/docs/sub/b.txt", "b", 1);
  RunJob(root_ / "src/docs//", root_ / "bak");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/sub/b.txt"), "b");
  EXPECT_EQ(CountEntries(root_ / "bak"), 1);
  EXPECT_NE(Log().find(CompletionLine(root_ / "src/docs/")), std::string::npos);
}

TEST_F(MirrorJob, ScanFolderMirrorsOneSubtree) {
  MakeFolders(root_ / "src/docs/sub");
  MakeFolders(root_ / "bak/docs/sub");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  WriteWithTime(root_ / "src/docs/sub/b.txt", "b", 1);
  TSearchFileThread job(root_ / "src/docs/", root_ / "bak/", IniFile(program_ / "x"));
  job.ScanFolder(root_ / "src/docs/sub/");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/sub/b.txt"), "b");
  EXPECT_FALSE(FileExists(root_ / "bak/docs/a.txt"));
  EXPECT_EQ(job.CurrentFile(), root_ / "src/docs/sub/b.txt");
}

TEST_F(MirrorJob, ReadOnlyCopyIsUpdated) {
  MakeFolders(root_ / "src/docs");
  MakeFolders(root_ / "bak/docs");
  WriteWithTime(root_ / "src/docs/a.txt", "new", 2);
  WriteWithTime(root_ / "bak/docs/a.txt", "old", 1);
  MakeReadOnly(root_ / "bak/docs/a.txt");
  HandOver(root_.path());
  HandOver(program_.path());
  RunUnprivileged([&] {
    RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "new");
    EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  });
}

// Three backups of a file changed between them leave the current copy and the
// two copies they replaced, with their bytes and stamps, in one folder per
// backup named after its start; read-only copies, names beyond ASCII and
// beyond the ANSI code page, and paths past 260 characters too.
TEST_F(MirrorJob, ReplacedCopiesAreKeptOneFolderPerBackup) {
  WriteConfig("[bak_config]\r\nkeep_days=30\r\n");
  MakeFolders(root_ / "src/docs/子目录");
  std::string deep;
  while (deep.size() < 300) deep += "a-folder-deep-in-a-synced-project-tree/";
  MakeFolders(root_ / ("src/docs/" + deep));
  const std::string files[] = {"a.txt", "子目录/文件.txt", "photo😀 한국어 Ærø.txt",
                               deep + "deep.txt"};
  const DateTime starts[] = {
      {2023, 4, 10, 9, 0, 0, 0}, {2023, 4, 11, 9, 30, 2, 0}, {2023, 4, 12, 9, 0, 4, 0}};
  const auto source = [&](const std::string& f) { return root_ / ("src/docs/" + f); };
  const auto copy = [&](const std::string& f) { return root_ / ("bak/docs/" + f); };
  const auto kept = [&](const std::string& folder, const std::string& f) {
    return root_ / ("bak/docs.versions/" + folder + "/" + f);
  };
  for (int backup = 0; backup < 3; ++backup) {
    for (const auto& f : files)
      WriteWithTime(source(f), "v" + std::to_string(backup), backup + 1);
    env_.SetNow(starts[backup]);
    TSearchFileThread(root_ / "src/docs", root_ / "bak", IniFile(program_ / "jdbak.ini"),
                      starts[backup])
        .RunJob();
    // A read-only copy is kept and replaced as well.
    MakeReadOnly(copy("a.txt"));
  }
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
  for (const auto& f : files) {
    EXPECT_EQ(ReadFileBytes(copy(f)), "v2") << f;
    EXPECT_EQ(ReadFileBytes(kept("2023-04-11 09-30-02", f)), "v0") << f;
    EXPECT_EQ(ReadFileBytes(kept("2023-04-12 09-00-04", f)), "v1") << f;
    EXPECT_TRUE(SameFileStamp(source(f), copy(f))) << f;
    const auto stamp = ReadFileStamp(kept("2023-04-12 09-00-04", f));
    ASSERT_TRUE(stamp.has_value()) << f;
    EXPECT_EQ(*stamp, (DateTime{2023, 4, 2, 10, 0, 0, 0})) << f;
  }
  EXPECT_FALSE(DirectoryExists(root_ / "bak/docs.versions/2023-04-10 09-00-00"));
  EXPECT_EQ(CountEntries(root_ / "bak/docs.versions"), 2);
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// Two backups that start within one second each keep their replaced copies
// in a version folder they made themselves: the later one's is named after
// the next second that is free.
TEST_F(MirrorJob, BackupsOfOneSecondKeepTheirCopiesInFoldersOfTheirOwn) {
  WriteConfig("[bak_config]\r\nkeep_days=1\r\n");
  MakeFolders(root_ / "src/docs");
  const DateTime start{2023, 4, 10, 9, 0, 0, 0};
  env_.SetNow(start);
  for (int backup = 0; backup < 3; ++backup) {
    WriteWithTime(root_ / "src/docs/a.txt", "v" + std::to_string(backup), backup + 1);
    TSearchFileThread(root_ / "src/docs", root_ / "bak", IniFile(program_ / "jdbak.ini"),
                      start)
        .RunJob();
  }
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "v2");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs.versions/2023-04-10 09-00-00/a.txt"), "v0");
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs.versions/2023-04-10 09-00-01/a.txt"), "v1");
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

TEST_F(MirrorJob, NoKeptCopiesUnlessKeepDaysIsPositive) {
  for (const char* config :
       {"", "[bak_config]\r\nkeep_days=0\r\n", "[bak_config]\r\nkeep_days=two\r\n",
        "[bak_config]\r\nkeep_days=-3\r\n"}) {
    WriteConfig(config);
    MakeFolders(root_ / "src/docs");
    MakeFolders(root_ / "bak/docs");
    WriteWithTime(root_ / "src/docs/a.txt", "new", 2);
    WriteWithTime(root_ / "bak/docs/a.txt", "old", 1);
    RunJob(root_ / "src/docs", root_ / "bak");
    EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "new") << config;
    EXPECT_FALSE(DirectoryExists(root_ / "bak/docs.versions")) << config;
  }
}

// Version folders older than keep_days days, by the clock of the platform,
// go when a backup starts, each with a line; younger ones, and whatever else
// lies there, stay.
TEST_F(MirrorJob, OldVersionFoldersAreRemovedAtTheStart) {
  WriteConfig("[bak_config]\r\nkeep_days=30\r\n");
  MakeFolders(root_ / "src/docs");
  const auto versions = [&](const std::string& path) {
    return root_ / ("bak/docs.versions/" + path);
  };
  const struct {
    const char* name;
    bool stays;
  } rows[] = {
      {"2024-01-01 00-00-00", false},
      {"2024-02-04 09-59-58", false},  // 30 days and 2 seconds
      {"2024-02-04 10-00-00", true},   // 30 days exactly
      {"2024-03-01 12-00-00", true},
      {"notes", true},
      {"2024-13-01 00-00-00", true},  // not a date
  };
  for (const auto& row : rows) {
    MakeFolders(versions(row.name + std::string("/sub")));
    WriteFileBytes(versions(row.name + std::string("/sub/a.txt")), "kept");
  }
  MakeReadOnly(versions("2024-01-01 00-00-00/sub/a.txt"));
  WriteFileBytes(versions("loose.txt"), "x");
  env_.SetNow({2024, 3, 5, 10, 0, 0, 0});
  RunJob(root_ / "src/docs", root_ / "bak");
  for (const auto& row : rows) {
    EXPECT_EQ(DirectoryExists(versions(row.name)), row.stays) << row.name;
    const bool logged = Log().find("已删除过期的版本目录：[" + versions(row.name) +
                                   "]") != std::string::npos;
    EXPECT_EQ(logged, !row.stays) << row.name;
  }
  EXPECT_TRUE(FileExists(versions("loose.txt")));
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// A clock that jumped ahead makes every version folder look old, and one set
// back makes the newest look younger than now: the newest always stays, and
// one dated after now is the clock's fault, which the log says.
TEST_F(MirrorJob, NewestVersionAndVersionsDatedAheadStay) {
  WriteConfig("[bak_config]\r\nkeep_days=1\r\n");
  MakeFolders(root_ / "src/docs");
  const auto versions = [&](const std::string& path) {
    return root_ / ("bak/docs.versions/" + path);
  };
  const struct {
    const char* now_text;
    DateTime now;
    std::vector<const char*> folders;
    std::vector<const char*> staying;
    std::vector<const char*> dated_ahead;
  } cases[] = {
      // The clock jumped years ahead: only the newest is left.
      {"2031",
       {2031, 1, 1, 0, 0, 0, 0},
       {"2024-03-01 00-00-00", "2024-03-03 00-00-00", "2024-03-05 02-30-00"},
       {"2024-03-05 02-30-00"},
       {}},
      // The clock was set back after backups under a wrong one.
      {"2024",
       {2024, 3, 5, 10, 0, 0, 0},
       {"2024-01-01 00-00-00", "2024-03-05 09-59-59", "2030-06-01 00-00-00",
        "2031-01-01 00-00-00"},
       {"2024-03-05 09-59-59", "2030-06-01 00-00-00", "2031-01-01 00-00-00"},
       {"2030-06-01 00-00-00", "2031-01-01 00-00-00"}},
      // A lone old folder is the newest.
      {"lone",
       {2024, 3, 5, 10, 0, 0, 0},
       {"2020-01-01 00-00-00"},
       {"2020-01-01 00-00-00"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now_text);
    RemoveTree(root_ / "bak");
    RemoveTree(LogFolder());
    for (const char* folder : c.folders) {
      MakeFolders(versions(folder));
      WriteFileBytes(versions(std::string(folder) + "/a.txt"), "kept");
    }
    env_.SetNow(c.now);
    RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    const auto listed = [](const std::vector<const char*>& list, const char* name) {
      return std::find_if(list.begin(), list.end(), [&](const char* entry) {
               return std::string(entry) == name;
             }) != list.end();
    };
    for (const char* folder : c.folders) {
      const bool stays = listed(c.staying, folder);
      const bool ahead = listed(c.dated_ahead, folder);
      EXPECT_EQ(DirectoryExists(versions(folder)), stays) << folder;
      EXPECT_EQ(log.find("已删除过期的版本目录：[" + versions(folder) + "]") !=
                    std::string::npos,
                !stays)
          << folder;
      EXPECT_EQ(log.find("版本目录[" + versions(folder) +
                         "]的日期晚于当前时间,时钟可能有误,不删除") != std::string::npos,
                ahead)
          << folder << "\n"
          << log;
    }
    EXPECT_EQ(log.find("备份失败"), std::string::npos) << log;
  }
}

// A source that is its own target keeps its versions inside itself; they are
// never mirrored, neither into the mirror nor into themselves.
TEST_F(MirrorJob, KeptVersionsInsideTheSourceAreNotMirrored) {
  WriteConfig("[bak_config]\r\nkeep_days=30\r\n");
  MakeFolders(root_ / "docs");
  WriteWithTime(root_ / "docs/a.txt", "a1", 1);
  RunJob(root_ / "docs", root_ / "docs");
  WriteWithTime(root_ / "docs/a.txt", "a2", 2);
  env_.SetNow({2024, 3, 5, 14, 7, 10, 0});
  RunJob(root_ / "docs", root_ / "docs");
  WriteWithTime(root_ / "docs/a.txt", "a3", 3);
  env_.SetNow({2024, 3, 5, 14, 7, 12, 0});
  RunJob(root_ / "docs", root_ / "docs");
  EXPECT_EQ(ReadFileBytes(root_ / "docs/docs/a.txt"), "a3");
  const std::vector<std::string> expected = {
      "a.txt",
      "docs",
      "docs.versions",
      "docs.versions/2024-03-05 14-07-10",
      "docs.versions/2024-03-05 14-07-10/a.txt",
      "docs.versions/2024-03-05 14-07-12",
      "docs.versions/2024-03-05 14-07-12/a.txt",
      "docs/a.txt",
  };
  EXPECT_EQ(TreeBelow(root_ / "docs"), expected);
  EXPECT_EQ(Log().find("备份失败"), std::string::npos) << Log();
}

// Other spellings of the same folders: "." and "..", doubled separators and,
// on Windows, forward slashes, resolved before the mirror folder is named and
// before the target is looked for inside the source.
TEST_F(MirrorJob, OtherSpellingsOfTheFoldersAreResolvedFirst) {
  const struct {
    const char* source;
    const char* target;
    const char* mirror;  // where a.txt lands
    bool windows_only;
  } cases[] = {
      {"src/docs", "src/docs/./bak", "src/docs/bak/docs", false},
      {"src/docs/", "src/docs/x/../bak//", "src/docs/bak/docs", false},
      {"src/./docs/.", "bak/../bak2", "bak2/docs", false},
      // Forward slashes throughout, and both kinds mixed.
      {"src/docs", "bak", "bak/docs", true},
      {"src/docs", "src/docs/b", "src/docs/b/docs", true},
      {"src\\docs\\.\\", "src/docs\\.\\b", "src/docs/b/docs", true},
  };
  for (const auto& c : cases) {
    if (c.windows_only && kPathSeparator != '\\') continue;
    SCOPED_TRACE(std::string(c.source) + " into " + c.target);
    TempDir root;
    // On Linux the system walks "x/.." through x, so it exists; on either
    // platform it is an empty folder of the source.
    MakeFolders(root / "src/docs/x");
    MakeFolders(root / "src/docs/sub");
    WriteWithTime(root / "src/docs/a.txt", "a", 1);
    WriteWithTime(root / "src/docs/sub/b.txt", "b", 1);
    // The texts are joined as configured, not as the test's helpers would.
    const std::string source = root.path() + c.source;
    const std::string target = root.path() + c.target;
    const auto job = RunJob(source, target);
    EXPECT_EQ(ReadFileBytes(root / (std::string(c.mirror) + "/a.txt")), "a");
    EXPECT_EQ(ReadFileBytes(root / (std::string(c.mirror) + "/sub/b.txt")), "b");
    EXPECT_EQ(job.Counts().files_copied, 2u);
    EXPECT_EQ(job.Counts().failures, 0u) << Log();
    // Nothing was copied into its own copy.
    const auto all = TreeBelow(root.path());
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& path) {
                              return path.size() >= 5 &&
                                     path.compare(path.size() - 5, 5, "a.txt") == 0;
                            }),
              2);
  }
}

// A relative source or target would be resolved against the service's
// current folder; such a pair is not backed up, and administrators hear of it.
TEST_F(MirrorJob, RelativeFoldersAreNotBackedUp) {
  MakeFolders(root_ / "src/docs");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  const std::string source = root_ / "src/docs", target = root_ / "bak";
  const struct {
    std::string source;
    std::string target;
    std::string named;
    bool windows_only;
  } cases[] = {
      {"docs", target, "docs", false},          {source, "Backup", "Backup", false},
      {source, "./Backup", "./Backup", false},  {"../docs", "Backup", "../docs", false},
      {source, "C:Backup", "C:Backup", true},   {source, "\\Backup", "\\Backup", true},
      {source, ".\\Backup", ".\\Backup", true},
  };
  for (const auto& c : cases) {
    if (c.windows_only && kPathSeparator != '\\') continue;
    SCOPED_TRACE(c.source + " into " + c.target);
    RemoveTree(LogFolder());
    const auto warnings = env_.Warnings().size();
    const auto job = RunJob(c.source, c.target);
    const std::string log = Log();
    EXPECT_NE(log.find(FailureLine(c.source,
                                   "[" + c.named + "]" + std::string(kRelativeFolder))),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("备份完成"), std::string::npos) << log;
    EXPECT_EQ(job.Counts(), (JobCounts{0, 0, 0, 1, 0}));
    EXPECT_NE(log.find(job.Summary()), std::string::npos) << log;
    ASSERT_EQ(env_.Warnings().size(), warnings + 1);
    EXPECT_EQ(env_.Warnings().back(), job.Summary());
    EXPECT_FALSE(DirectoryExists("Backup"));
    EXPECT_FALSE(DirectoryExists(target));
  }
}

// An Env whose clock fails once, as anything on the job's way may.
class FailingClockEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  DateTime Now() override {
    if (fail_next_) {
      fail_next_ = false;
      if (throw_text_) throw std::runtime_error("clock failed");
      throw 42;
    }
    return FakeEnv::Now();
  }
  void FailNext(bool with_text) {
    fail_next_ = true;
    throw_text_ = with_text;
  }

 private:
  bool fail_next_ = false;
  bool throw_text_ = false;
};

TEST_F(MirrorJob, AJobEndedByAnyErrorWritesFailureSummaryAndWarning) {
  WriteConfig("[bak_config]\r\nkeep_days=3\r\n");
  MakeFolders(root_ / "src/docs");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  FailingClockEnv env(program_.path());
  ScopedEnv scoped(env);
  for (const bool with_text : {true, false}) {
    SCOPED_TRACE(with_text);
    RemoveTree(LogFolder());
    // The clean-out of kept versions asks the clock first.
    env.FailNext(with_text);
    const auto job = RunJob(root_ / "src/docs", root_ / "bak");
    const std::string log = Log();
    const std::string reason = with_text ? "clock failed" : std::string(kUnknownError);
    EXPECT_NE(log.find(FailureLine(root_ / "src/docs/", reason)), std::string::npos)
        << log;
    EXPECT_NE(log.find(job.Summary()), std::string::npos) << log;
    EXPECT_EQ(job.Counts().failures, 1u);
    ASSERT_FALSE(env.Warnings().empty());
    EXPECT_EQ(env.Warnings().back(), job.Summary());
  }
}

TEST_F(MirrorJob, ChimeOnlyWhenSoundIsOne) {
  const struct {
    const char* config;
    bool chimes;
  } rows[] = {
      {"[bak_config]\r\nsound=1\r\n", true},
      {"[bak_config]\r\nsound=0\r\n", false},
      {"[bak_config]\r\nsound=2\r\n", false},
      {"[bak_config]\r\nsound=yes\r\n", false},
      {"[bak_config]\r\n", false},
      {"[other]\r\nsound=1\r\n", false},
  };
  MakeFolders(root_ / "src/docs");
  for (const auto& row : rows) {
    FakeEnv env(program_.path());
    ScopedEnv scoped(env);
    WriteConfig(row.config);
    RunJob(root_ / "src/docs", root_ / "bak");
    std::vector<std::pair<unsigned, unsigned>> expected;
    if (row.chimes) {
      for (unsigned hz : {1170u, 1300u, 1430u, 1560u, 1690u, 1820u, 1950u, 2080u, 2210u,
                          2340u, 2470u, 2600u})
        expected.emplace_back(hz, 30u);
    }
    EXPECT_EQ(env.Tones(), expected) << row.config;
  }
}

TEST_F(MirrorJob, StartRunsTheJobOnAThreadOfItsOwn) {
  MakeFolders(root_ / "src/docs");
  WriteWithTime(root_ / "src/docs/a.txt", "a", 1);
  {
    TSearchFileThread job(root_ / "src/docs", root_ / "bak", IniFile(program_ / "x"));
    job.Start();
  }  // the thread has a copy of its own
  const std::string line = CompletionLine(root_ / "src/docs/");
  for (int i = 0; i < 500 && Log().find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(Log().find(line), std::string::npos);
  EXPECT_EQ(ReadFileBytes(root_ / "bak/docs/a.txt"), "a");
}

TEST_F(MirrorJob, ThreadCreationFailureIsRaised) {
  env_.SetFailThreads(true);
  TSearchFileThread job(root_ / "src", root_ / "bak", IniFile(program_ / "x"));
  try {
    job.Start();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Thread creation error: Not enough resources");
  }
  EXPECT_FALSE(DirectoryExists(root_ / "bak"));
}

// The summary line follows the completion line; the counts are exact.
TEST_F(MirrorJob, SummaryCountsWhatTheJobDid) {
  struct Tree {
    const char* name;
    // Files as "path=content", a leading "bak/" for copies in the target;
    // "+" before a source file gives it a later day than its copy.
    std::vector<const char*> files;
    JobCounts counts;
  } trees[] = {
      {"nothing to copy",
       {"src/docs/a.txt=aaa", "src/docs/sub/b.txt=bb", "bak/docs/a.txt=aaa",
        "bak/docs/sub/b.txt=bb"},
       {2, 0, 0, 0, 0}},
      {"everything new",
       {"src/docs/a.txt=aaa", "src/docs/sub/b.txt=bb", "src/docs/sub/deep/c.txt=c"},
       {3, 3, 6, 0, 0}},
      {"changed, unchanged and new",
       {"+src/docs/changed.txt=12345", "bak/docs/changed.txt=1", "src/docs/same.txt=same",
        "bak/docs/same.txt=same", "src/docs/new.txt=new", "src/docs/sub/old.txt=old",
        "bak/docs/sub/old.txt=old", "src/docs/sub/fresh/f.txt=ffff"},
       {5, 3, 12, 0, 0}},
      {"empty", {}, {0, 0, 0, 0, 0}},
  };
  for (const auto& tree : trees) {
    TempDir root;
    MakeFolders(root / "src/docs");
    for (std::string file : tree.files) {
      const bool later = file[0] == '+';
      if (later) file.erase(0, 1);
      const auto eq = file.find('=');
      const std::string path = root / file.substr(0, eq);
      MakeFolders(ExtractFolder(path));
      WriteWithTime(path, file.substr(eq + 1), later ? 2 : 1);
    }
    const size_t warnings = env_.Warnings().size();
    const TSearchFileThread job = RunJob(root / "src/docs", root / "bak");
    EXPECT_EQ(job.Counts(), tree.counts) << tree.name;
    const std::string line = job.Summary();
    EXPECT_EQ(line.rfind("目录[" + root / "src/docs/" + "]备份统计:检查文件", 0), 0u)
        << line;
    // The next line after the completion line, whatever its time.
    const std::string log = Log();
    const auto completion = log.find(CompletionLine(root / "src/docs/") + "\r\n");
    ASSERT_NE(completion, std::string::npos) << log;
    const auto next =
        log.find("] ", completion + CompletionLine(root / "src/docs/").size());
    EXPECT_EQ(log.compare(next + 2, line.size() + 2, line + "\r\n"), 0) << log;
    EXPECT_EQ(env_.Warnings().size(), warnings) << tree.name;
  }
}

TEST(SummaryLine, NamesEveryCountAndTheDurationToATenth) {
  const JobCounts counts{120, 15, 3456789, 2, 1};
  struct Case {
    long long ms;
    const char* seconds;
  } cases[] = {{0, "0.0"},    {49, "0.0"},   {50, "0.1"},
               {3449, "3.4"}, {3450, "3.5"}, {61234, "61.2"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryLine("C:\\data\\docs\\", counts, std::chrono::milliseconds(c.ms)),
              std::string("目录[C:\\data\\docs\\]备份统计:检查文件120个,复制文件15个,"
                          "共3456789字节,失败2个,跳过文件夹链接1个,用时") +
                  c.seconds + "秒");
  }
}

}  // namespace
}  // namespace bv::test
