#include "service/mirror/file_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "service/log/activity_log.h"
#include "service/mirror/copy_pool.h"
#include "service/mirror/copy_rights.h"
#include "tests/test_support.h"

namespace bv {
namespace {

using test::ReadFileBytes;
using test::SetFileTimeLocal;
using test::WriteFileBytes;

struct Time {
  int year, month, day, hour, minute, second;
};

void WriteWithTime(const std::string& path, std::string_view bytes, Time t) {
  WriteFileBytes(path, bytes);
  SetFileTimeLocal(path, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The temporary files in folder (ending with a separator).
int TempFilesIn(const std::string& folder) {
  int found = 0;
  ListFolder(folder, [&](const FolderEntry& entry) {
    if (IsTempName(entry.name)) ++found;
  });
  return found;
}

TEST(ReadFileStampTest, CutsToTheTwoSecondGrain) {
  test::TempDir dir;
  const struct {
    Time written;
    int expected_second;
  } rows[] = {
      {{2024, 3, 5, 14, 7, 8}, 8},
      {{2024, 3, 5, 14, 7, 9}, 8},
      {{1980, 1, 1, 0, 0, 1}, 0},
      {{2099, 12, 31, 23, 59, 59}, 58},
  };
  for (const auto& row : rows) {
    const std::string file = dir / "f.txt";
    WriteWithTime(file, "x", row.written);
    const auto stamp = ReadFileStamp(file);
    ASSERT_TRUE(stamp.has_value()) << row.written.year;
    const DateTime expected{row.written.year,
                            row.written.month,
                            row.written.day,
                            row.written.hour,
                            row.written.minute,
                            row.expected_second,
                            0};
    EXPECT_EQ(*stamp, expected) << row.written.year;
  }
}

TEST(ReadFileStampTest, NoStampForMissingFolderOrTooEarly) {
  test::TempDir dir;
  const std::string early = dir / "early.txt";
  WriteWithTime(early, "x", {1975, 6, 1, 12, 0, 0});
  EXPECT_FALSE(ReadFileStamp(early).has_value());
  EXPECT_FALSE(ReadFileStamp(dir / "missing.txt").has_value());
  test::MakeFolders(dir / "folder");
  EXPECT_FALSE(ReadFileStamp(dir / "folder").has_value());
  EXPECT_THROW(GetFileDateTime(dir / "missing.txt"), std::runtime_error);
}

TEST(ReadFileStampTest, LongPathsHaveStamps) {
  test::TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 180) folder += test::NativePath("a-rather-long-folder-name/");
  test::MakeFolders(folder);
  const std::string file = folder + "file-with-a-long-path.txt";
  WriteWithTime(file, "x", {2024, 3, 5, 14, 7, 8});
  ASSERT_GE(file.size(), 128u);
  EXPECT_TRUE(ReadFileStamp(file).has_value());
}

// "Unchanged" is the same size and the same last-write time at the grain
// the target keeps; times of any century compare.
TEST(IsCopyCurrentTest, Table) {
  constexpr std::int64_t kNs = 1, kTenMs = 10'000'000, kTwoS = 2'000'000'000;
  const auto file = [](std::uint64_t size, std::int64_t seconds, std::int32_t ns) {
    FileState state;
    state.kind = FileState::Kind::kFile;
    state.size = size;
    state.written = {seconds, ns};
    state.readable = true;
    return state;
  };
  const std::int64_t t = 1'700'000'000;  // an even second
  const std::int64_t y1969 = -86'400 * 30, y1975 = 157'766'400, y2200 = 7'258'118'400,
                     y2300 = 10'413'792'000;
  const struct {
    const char* name;
    FileState source, copy;
    std::int64_t grain;
    bool expected;
  } rows[] = {
      {"same to the nanosecond", file(5, t, 123456789), file(5, t, 123456789), kNs, true},
      {"saved again within the second", file(5, t, 623456789), file(5, t, 123456789), kNs,
       false},
      {"saved again, same second, other size", file(6, t, 123456789),
       file(5, t, 123456789), kTwoS, false},
      {"same time, other size", file(6, t, 0), file(5, t, 0), kTwoS, false},
      {"2 s target cut the time", file(5, t + 1, 623456789), file(5, t, 0), kTwoS, true},
      {"2 s target rounded up", file(5, t + 1, 623456789), file(5, t + 2, 0), kTwoS,
       true},
      {"2 s target, next step", file(5, t + 2, 100), file(5, t, 0), kTwoS, false},
      {"1 s target cut the time", file(5, t + 1, 623456789), file(5, t + 1, 0), kTwoS,
       true},
      {"10 ms target cut the time", file(5, t, 123456789), file(5, t, 120000000), kTenMs,
       true},
      {"10 ms target, other 10 ms", file(5, t, 133456789), file(5, t, 120000000), kTenMs,
       false},
      {"fine target never cuts", file(5, t + 1, 623456789), file(5, t, 0), kNs, false},
      {"1969", file(5, y1969, 5), file(5, y1969, 5), kNs, true},
      {"1975", file(5, y1975, 0), file(5, y1975, 0), kTwoS, true},
      {"1975 against 2200", file(5, y1975, 0), file(5, y2200, 0), kTwoS, false},
      {"2200", file(5, y2200, 7), file(5, y2200, 7), kNs, true},
      {"2300 against 1969", file(5, y2300, 0), file(5, y1969, 0), kTwoS, false},
      {"2300", file(5, y2300, 0), file(5, y2300, 0), kTwoS, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsCopyCurrent(row.source, row.copy, row.grain), row.expected) << row.name;
  }
  FileState unreadable = file(5, t, 0);
  unreadable.readable = false;
  EXPECT_FALSE(IsCopyCurrent(unreadable, file(5, t, 0), kNs));
  EXPECT_FALSE(IsCopyCurrent(file(5, t, 0), unreadable, kNs));
  FileState link = file(0, t, 0);
  link.kind = FileState::Kind::kLink;
  EXPECT_FALSE(IsCopyCurrent(link, link, kNs));
}

// When a copy's rights are given again, and when it is not the service's
// copy at all: for root on a file system that keeps owners, and for a service
// that cannot give files away.
TEST(MatchRightsTest, Table) {
  using Kind = FileState::Kind;
  const auto entry = [](Kind kind, std::uint32_t owner, std::uint32_t group,
                        std::uint32_t mode, std::int64_t changed) {
    FileState state;
    state.kind = kind;
    state.owner = owner;
    state.group = group;
    state.mode = mode;
    state.changed = {changed, 0};
    return state;
  };
  const struct {
    const char* name;
    FileState source;
    FileState copy;
    bool keeps_owners;
    bool bound;
    RightsMatch want;
  } rows[] = {
      {"same", entry(Kind::kFile, 7, 8, 0640, 10), entry(Kind::kFile, 7, 8, 0640, 20),
       true, false, RightsMatch::kSame},
      {"tightened", entry(Kind::kFile, 7, 8, 0600, 10),
       entry(Kind::kFile, 7, 8, 0644, 20), true, false, RightsMatch::kApply},
      {"list changed after the copy", entry(Kind::kFile, 7, 8, 0640, 30),
       entry(Kind::kFile, 7, 8, 0640, 20), true, false, RightsMatch::kApply},
      {"list changed in the copy's tick", entry(Kind::kFile, 7, 8, 0640, 20),
       entry(Kind::kFile, 7, 8, 0640, 20), true, false, RightsMatch::kApply},
      {"another's file", entry(Kind::kFile, 7, 8, 0600, 10),
       entry(Kind::kFile, 9, 8, 0600, 20), true, false, RightsMatch::kCopyAgain},
      {"another group's file", entry(Kind::kFile, 7, 8, 0600, 10),
       entry(Kind::kFile, 7, 9, 0600, 20), true, false, RightsMatch::kCopyAgain},
      {"another's link", entry(Kind::kLink, 7, 8, 0777, 10),
       entry(Kind::kLink, 9, 9, 0777, 20), true, false, RightsMatch::kCopyAgain},
      {"a link's mode means nothing", entry(Kind::kLink, 7, 8, 0777, 30),
       entry(Kind::kLink, 7, 8, 0755, 20), true, false, RightsMatch::kSame},
      {"another's folder is taken back", entry(Kind::kFolder, 7, 8, 0700, 10),
       entry(Kind::kFolder, 9, 9, 0777, 20), true, false, RightsMatch::kApply},
      {"not root: owner and others' bits, execute too",
       entry(Kind::kFile, 7, 8, 04755, 10), entry(Kind::kFile, 1, 1, 0705, 20), false,
       true, RightsMatch::kSame},
      {"not root: group bits where the group is kept", entry(Kind::kFile, 7, 8, 0750, 10),
       entry(Kind::kFile, 1, 8, 0750, 20), false, true, RightsMatch::kSame},
      {"not root: group bits shut otherwise", entry(Kind::kFile, 7, 8, 0750, 10),
       entry(Kind::kFile, 1, 1, 0750, 20), false, true, RightsMatch::kApply},
      {"not root: its own folders stay open to it", entry(Kind::kFolder, 7, 8, 0555, 10),
       entry(Kind::kFolder, 1, 1, 0705, 20), false, true, RightsMatch::kSame},
      {"no owners nor modes (Windows), times unknown", entry(Kind::kFile, 0, 0, 0, 0),
       entry(Kind::kFile, 0, 0, 0, 20), false, false, RightsMatch::kSame},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MatchRights(row.source, row.copy, row.keeps_owners, row.bound), row.want)
        << row.name;
  }
}

// A copy whose rights were read: one owned by another account is not the
// service's copy, whatever its size and time.
TEST(MatchReadRightsTest, Table) {
  using Kind = FileState::Kind;
  using Difference = OpenFolder::RightsDifference;
  const struct {
    Kind kind;
    Difference difference;
    RightsMatch want;
  } rows[] = {
      {Kind::kFile, Difference::kNone, RightsMatch::kSame},
      {Kind::kFile, Difference::kOwner, RightsMatch::kCopyAgain},
      {Kind::kFile, Difference::kOther, RightsMatch::kApply},
      {Kind::kFolder, Difference::kOwner, RightsMatch::kApply},
      {Kind::kFolder, Difference::kOther, RightsMatch::kApply},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MatchReadRights(row.kind, row.difference), row.want)
        << static_cast<int>(row.kind) << " " << static_cast<int>(row.difference);
  }
}

// Since when a mirror's copies are compared with their sources where only
// their change times can tell (Windows): from the start of the last whole
// walk, a moment earlier; from the start of time when nothing trustworthy is
// recorded.
TEST(MirrorCheckedSinceTest, Table) {
  test::TempDir dir;
  CreateFolder(LogFolder());
  const std::int64_t now = FileTimeNow().seconds;
  const FileTime every{0, 1};
  const struct {
    const char* name;
    std::optional<FileTime> recorded;
    FileTime want;
  } rows[] = {
      {"nothing recorded", std::nullopt, every},
      {"an earlier walk", FileTime{now - 3600, 5}, {now - 3600 - 2, 0}},
      {"a start ahead of the clock", FileTime{now + 3600, 0}, every},
  };
  for (const auto& row : rows) {
    const std::string mirror = dir / row.name;
    if (row.recorded) RecordMirrorWalked(mirror, *row.recorded);
    EXPECT_EQ(MirrorCheckedSince(mirror), row.want) << row.name;
  }
}

TEST(TimeGrainOfTest, TheFolderTimesDigitsTell) {
  const auto folder = [](std::int32_t ns) {
    FileState state;
    state.kind = FileState::Kind::kFolder;
    state.written = {1'700'000'000, ns};
    return std::optional<FileState>(state);
  };
  EXPECT_EQ(TimeGrainOf(folder(123456789)), 1);
  EXPECT_EQ(TimeGrainOf(folder(123456700)), 100);
  EXPECT_EQ(TimeGrainOf(folder(120000000)), 10'000'000);
  EXPECT_EQ(TimeGrainOf(folder(0)), 2'000'000'000);
  EXPECT_EQ(TimeGrainOf(std::nullopt), 2'000'000'000);
}

// The automatic pool's size follows how long a small copy takes: none beside
// the walk on a fast disk, one worker per quarter of a millisecond where the
// target is slow, never more than 32.
TEST(AutomaticCopyThreadsTest, Table) {
  const struct {
    std::int64_t median_us;
    unsigned threads;
  } cases[] = {{0, 1},     {80, 1},    {499, 1},   {500, 2},   {1000, 4},
               {3100, 12}, {5000, 20}, {8000, 32}, {60000, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(AutomaticCopyThreads(std::chrono::microseconds(c.median_us)), c.threads)
        << c.median_us;
  }
}

TEST(TempNameTest, OneShortFormThatTheServiceAloneGives) {
  std::vector<std::string> given;
  for (int i = 0; i < 100; ++i) given.push_back(NewTempName());
  for (const auto& name : given) {
    EXPECT_TRUE(IsTempName(name)) << name;
    EXPECT_EQ(name.size(), 34u);
  }
  std::sort(given.begin(), given.end());
  EXPECT_EQ(std::unique(given.begin(), given.end()), given.end());
  const std::string next = NewTempName();
  // A taken name is never given.
  EXPECT_NE(NewTempName({next}), next);
  for (const char* name :
       {"x.brisvane-partial", "~brisvane-partial-0123456789ABCDEF",
        "~brisvane-partial-0123456789abcde", "a~brisvane-partial-0123456789abcdef",
        "~brisvane-partial-0123456789abcdefg"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
}

TEST(CopyOneFileTest, CreatesEveryMissingLevelAndKeepsTheTime) {
  test::TempDir dir;
  const std::string source = dir / "a.txt";
  WriteWithTime(source, "content", {2021, 7, 1, 9, 30, 0});
  const std::string target = dir / "x/y/z/a.txt";
  EXPECT_TRUE(CopyOneFile(source, target));
  EXPECT_EQ(ReadFileBytes(target), "content");
  EXPECT_TRUE(SameFileStamp(source, target));
}

TEST(CopyOneFileTest, ReplacesAnExistingCopyAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string source = dir / "a.txt";
  const std::string target = dir / "b/a.txt";
  WriteWithTime(source, "new content", {2021, 7, 1, 9, 30, 0});
  test::MakeFolders(dir / "b");
  WriteWithTime(target, "old", {2022, 1, 1, 0, 0, 0});
  CopyOneFile(source, target);
  EXPECT_EQ(ReadFileBytes(target), "new content");
  EXPECT_TRUE(SameFileStamp(source, target));
  EXPECT_EQ(TempFilesIn(dir / "b/"), 0);
}

// Jobs of overlapping backups replace the same copy at once. Each writes its
// own temporary file, so each puts a whole copy in place, or (where the system
// refuses two renames over one file at once) fails with a reason; none leaves
// a temporary file or a torn copy.
TEST(CopyOneFileTest, JobsReplacingTheSameCopyEachPutAWholeCopyInPlace) {
  test::TempDir dir;
  const std::string source = dir / "big.bin";
  const std::string target = dir / "copy/big.bin";
  std::string content(8 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7919 >> 8);
  WriteWithTime(source, content, {2021, 7, 1, 9, 30, 0});
  test::MakeFolders(dir / "copy");
  for (int round = 0; round < 5; ++round) {
    WriteWithTime(target, "old", {2022, 1, 1, 0, 0, 0});
    std::vector<std::string> errors(4);
    std::vector<std::thread> jobs;
    for (auto& error : errors) {
      jobs.emplace_back([&, &error = error] {
        try {
          CopyOneFile(source, target);
        } catch (const std::exception& e) {
          error = e.what();
        }
      });
    }
    for (auto& job : jobs) job.join();
    EXPECT_NE(std::count(errors.begin(), errors.end(), ""), 0) << "round " << round;
    EXPECT_TRUE(ReadFileBytes(target) == content) << "round " << round;
    EXPECT_EQ(TempFilesIn(dir / "copy/"), 0);
  }
}

// A copy is renamed into place only when its job flushes it; a job that is cut
// off leaves the previous copy (or none) under the final name.
TEST(CopyJobTest, CopiesAreInPlaceOnlyOnceTheJobHasFlushedThem) {
  test::TempDir dir;
  test::MakeFolders(dir / "copy");
  WriteWithTime(dir / "new.txt", "new file", {2021, 7, 1, 9, 30, 0});
  WriteWithTime(dir / "changed.txt", "new version", {2021, 7, 1, 9, 30, 0});
  WriteFileBytes(dir / "copy/changed.txt", "old version");
  std::vector<std::string> failures;
  const auto failed = [&](const std::string& path, const std::string&) {
    failures.push_back(path);
  };
  for (const bool finish : {false, true}) {
    {
      CopyJob job(dir / "copy", failed);
      CopyOneFile(job, dir / "new.txt", dir / "copy/new.txt");
      CopyOneFile(job, dir / "changed.txt", dir / "copy/changed.txt");
      EXPECT_FALSE(FileExists(dir / "copy/new.txt"));
      EXPECT_EQ(ReadFileBytes(dir / "copy/changed.txt"), "old version");
      if (finish) job.Finish();
    }
    EXPECT_EQ(FileExists(dir / "copy/new.txt"), finish);
    EXPECT_EQ(ReadFileBytes(dir / "copy/changed.txt"),
              finish ? "new version" : "old version");
    EXPECT_EQ(TempFilesIn(dir / "copy/"), 0);
  }
  EXPECT_TRUE(SameFileStamp(dir / "new.txt", dir / "copy/new.txt"));
  EXPECT_TRUE(failures.empty());
}

// A new folder with files and no subfolder is filled under a temporary name
// and appears under its own only with all its copies, once they are flushed;
// a job cut off before leaves neither. A folder with subfolders is made under
// its own name, and its copies wait under temporary ones.
TEST(CopyJobTest, NewFoldersAppearOnlyWholeAndFlushed) {
  test::TempDir dir;
  test::MakeFolders(dir / "from/leaf");
  test::MakeFolders(dir / "from/mixed/sub");
  for (const char* file : {"from/leaf/a.txt", "from/leaf/b.txt", "from/mixed/c.txt",
                           "from/mixed/sub/d.txt"}) {
    WriteWithTime(dir / file, file, {2021, 7, 1, 9, 30, 0});
  }
  test::MakeFolders(dir / "copy");
  for (const bool finish : {false, true}) {
    JobCounts counts;
    std::vector<std::string> failures;
    {
      CopyJob job(
          dir / "copy",
          [&](const std::string& path, const std::string&) { failures.push_back(path); },
          &counts);
      EXPECT_TRUE(CopyDirectoryTree(job, dir / "from", dir / "copy/from",
                                    [&](const std::string& path, const std::string&) {
                                      failures.push_back(path);
                                    }));
      EXPECT_FALSE(DirectoryExists(dir / "copy/from/leaf"));
      EXPECT_FALSE(DirectoryExists(dir / "copy/from/mixed/sub"));
      EXPECT_TRUE(DirectoryExists(dir / "copy/from/mixed"));
      EXPECT_FALSE(FileExists(dir / "copy/from/mixed/c.txt"));
      EXPECT_EQ(TempFilesIn(dir / "copy/from/"), 1);
      if (finish) job.Finish();
    }
    EXPECT_TRUE(failures.empty());
    for (const char* file : {"from/leaf/a.txt", "from/leaf/b.txt", "from/mixed/c.txt",
                             "from/mixed/sub/d.txt"}) {
      EXPECT_EQ(FileExists(dir / (std::string("copy/") + file)), finish) << file;
      if (finish) {
        EXPECT_TRUE(SameFileStamp(dir / file, dir / (std::string("copy/") + file)))
            << file;
        EXPECT_EQ(ReadFileBytes(dir / (std::string("copy/") + file)), file);
      }
    }
    EXPECT_EQ(counts.files_copied, finish ? 4u : 0u);
    EXPECT_EQ(TempFilesIn(dir / "copy/from/"), 0);
    EXPECT_EQ(TempFilesIn(dir / "copy/from/mixed/"), 0);
    test::RemoveTree(dir / "copy/from");
  }
}

// A folder of the temporary form that is already there (a leftover no sweep
// has reached: sweeps follow a run that was cut off) is never written into:
// the new folder takes the next name, and that folder keeps what it holds.
TEST(CopyJobTest, ANewFolderPassesOverATakenTemporaryName) {
  test::TempDir dir;
  test::MakeFolders(dir / "from/sub/leaf");
  WriteFileBytes(dir / "from/sub/leaf/a.txt", "a");
  test::MakeFolders(dir / "copy/from/sub");
  // Names are handed out counting up, so the one after this is the next.
  const std::string last = NewTempName();
  const std::string prefix = last.substr(0, last.size() - 16);
  const std::string next = [&] {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  std::stoull(last.substr(prefix.size()), nullptr, 16) + 1);
    return prefix + digits;
  }();
  test::MakeFolders(dir / ("copy/from/sub/" + next));
  WriteFileBytes(dir / ("copy/from/sub/" + next + "/keep.txt"), "left");
  {
    CopyJob job(dir / "copy", [](const std::string& path, const std::string& reason) {
      ADD_FAILURE() << path << ": " << reason;
    });
    EXPECT_TRUE(MirrorTree(job, std::make_shared<const OpenFolder>(dir / "from/"),
                           std::make_shared<const OpenFolder>(dir / "copy/from/"), false,
                           1, [](const std::string& path, const std::string& reason) {
                             ADD_FAILURE() << path << ": " << reason;
                           }));
    job.Finish();
  }
  EXPECT_EQ(ReadFileBytes(dir / "copy/from/sub/leaf/a.txt"), "a");
  EXPECT_EQ(ReadFileBytes(dir / ("copy/from/sub/" + next + "/keep.txt")), "left");
}

// The pending copies are bounded: a job with many files places the first of
// them, once their flush beside the job is done, long before it finishes. The
// copy it took last waits for Finish.
TEST(CopyJobTest, ManyCopiesAreFlushedAndPlacedOnTheWay) {
  test::TempDir dir;
  test::MakeFolders(dir / "from");
  test::MakeFolders(dir / "copy");
  CopyJob job(dir / "copy", [](const std::string& path, const std::string& reason) {
    ADD_FAILURE() << path << ": " << reason;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int copies = 0;
  while (!FileExists(dir / "copy/0") && std::chrono::steady_clock::now() < deadline) {
    const std::string name = std::to_string(copies++);
    WriteFileBytes(dir / ("from/" + name), "x");
    CopyOneFile(job, dir / ("from/" + name), dir / ("copy/" + name));
  }
  const std::string last = "copy/" + std::to_string(copies - 1);
  EXPECT_TRUE(FileExists(dir / "copy/0"));
  EXPECT_FALSE(FileExists(dir / last));
  job.Finish();
  EXPECT_TRUE(FileExists(dir / last));
  EXPECT_EQ(TempFilesIn(dir / "copy/"), 0);
}

// A source written to while it is copied gives no copy: the copy would hold
// parts of two versions under the stamp of one. Two writers take turns
// rewriting the whole file from its start, so whatever the file held at any
// one moment is one letter throughout; a copy that mixes letters is torn.
// (A rewrite that keeps the size within one tick of the file system's clock
// cannot be told from no rewrite; emptying the file first makes every rewrite
// change its size.)
TEST(CopyOneFileTest, SourceChangedWhileCopiedGivesNoCopy) {
  test::TempDir dir;
  const std::string source = dir / "big.bin";
  const std::string target = dir / "copy/big.bin";
  const std::string a(32 << 20, 'a'), b(32 << 20, 'b');
  WriteFileBytes(source, a);
  test::MakeFolders(dir / "copy");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      std::FILE* f = std::fopen(source.c_str(), "wb");
      if (f == nullptr) continue;
      const std::string& bytes = i % 2 ? a : b;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  });
  int refused = 0;
  for (int attempt = 0; attempt < 20 && refused < 2; ++attempt) {
    try {
      CopyOneFile(source, target);
      const std::string copy = ReadFileBytes(target);
      EXPECT_EQ(copy.find_first_not_of(copy.empty() ? 'a' : copy[0]), std::string::npos)
          << "a torn copy";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), kChangedWhileCopying);
      ++refused;
    }
    EXPECT_EQ(TempFilesIn(dir / "copy/"), 0);
  }
  stop = true;
  writer.join();
  EXPECT_GT(refused, 0);
}

TEST(CopyOneFileTest, UpdatesAReadOnlyCopy) {
  test::TempDir dir;
  const std::string source = dir / "a.txt";
  const std::string target = dir / "copy/a.txt";
  WriteWithTime(source, "new", {2021, 7, 1, 9, 30, 0});
  test::MakeFolders(dir / "copy");
  WriteFileBytes(target, "old");
  test::MakeReadOnly(target);
  test::HandOver(dir.path());
  test::RunUnprivileged([&] {
    CopyOneFile(source, target);
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_TRUE(SameFileStamp(source, target));
    // The copy has the source's attributes again: writable.
    WriteFileBytes(target, "writable");
  });
}

TEST(CopyOneFileTest, FailsWithTheSystemsReason) {
  test::TempDir dir;
  try {
    CopyOneFile(dir / "missing.txt", dir / "copy.txt");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STRNE(e.what(), "");
  }
  EXPECT_FALSE(FileExists(dir / "copy.txt"));
}

TEST(CopyOneFileTest, TargetWithoutFolderPart) {
  test::TempDir dir;
  WriteFileBytes(dir / "a.txt", "x");
  try {
    CopyOneFile(dir / "a.txt", "a.txt");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
}

TEST(MakeFolderChainTest, CreatesMissingLevelsAndAcceptsExistingOnes) {
  test::TempDir dir;
  EXPECT_TRUE(MakeFolderChain(dir / "p/q/r/"));
  EXPECT_TRUE(DirectoryExists(dir / "p/q/r"));
  EXPECT_TRUE(MakeFolderChain(dir / "p/q"));
  WriteFileBytes(dir / "file", "x");
  EXPECT_FALSE(MakeFolderChain(dir / "file/sub"));
  EXPECT_THROW(MakeFolderChain(""), std::runtime_error);
}

struct Failure {
  std::string path, reason;
};

CopyFailure Collect(std::vector<Failure>& failures) {
  return [&failures](const std::string& path, const std::string& reason) {
    failures.push_back({path, reason});
  };
}

TEST(CopyDirectoryTreeTest, CopiesEverythingWithFileTimes) {
  test::TempDir dir;
  test::MakeFolders(dir / "from/sub/deep");
  test::MakeFolders(dir / "from/empty");
  WriteWithTime(dir / "from/a.txt", "a", {2020, 1, 2, 3, 4, 6});
  WriteWithTime(dir / "from/sub/deep/b.txt", "b", {2019, 5, 6, 7, 8, 10});
  std::vector<Failure> failures;
  EXPECT_TRUE(CopyDirectoryTree(dir / "from", dir / "to", Collect(failures)));
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFileBytes(dir / "to/a.txt"), "a");
  EXPECT_EQ(ReadFileBytes(dir / "to/sub/deep/b.txt"), "b");
  EXPECT_TRUE(SameFileStamp(dir / "from/a.txt", dir / "to/a.txt"));
  EXPECT_TRUE(SameFileStamp(dir / "from/sub/deep/b.txt", dir / "to/sub/deep/b.txt"));
  EXPECT_TRUE(DirectoryExists(dir / "to/empty"));
}

TEST(CopyDirectoryTreeTest, ReportsAFolderThatCannotBeMade) {
  test::TempDir dir;
  test::MakeFolders(dir / "from");
  WriteFileBytes(dir / "from/a.txt", "a");
  std::vector<Failure> failures;
  EXPECT_FALSE(CopyDirectoryTree(dir / "from", dir / "missing/to", Collect(failures)));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, dir / "from");
  EXPECT_FALSE(failures[0].reason.empty());
}

}  // namespace
}  // namespace bv
