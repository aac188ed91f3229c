// Restore and verify over a history of real backups: a source edited,
// pruned and renamed from day to day, backed up with keep_days at times the
// test's clock gives, and file times set as the edits would have left them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/text.h"
#include "service/commands/companion.h"
#include "service/config/config_file.h"
#include "service/log/activity_log.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/search_file_thread.h"
#include "service/recovery/restore.h"
#include "service/recovery/verify.h"
#include "tests/test_support.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::NativePath;
using test::ReadFileBytes;
using test::SetFileTimeLocal;
using test::WriteFileBytes;

// What a file of the source held at one moment.
struct FileFacts {
  std::string bytes;
  FileTime written;
  fs::perms mode;
  // Defaulted equality compares bytes, time and mode, so whole TreeFacts maps can be compared.
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};
using TreeFacts = std::map<std::string, FileFacts>;

// Splits path into its folder and name and asks the folder for the name's state. Callers
// dereference the result unchecked, so the path must exist.
std::optional<FileState> StateOf(const std::string& path) {
  const std::string folder = ExtractFolder(path);
  return OpenFolder(folder).State(path.substr(folder.size()).c_str());
}

// Every file below root, by its path relative to root with "/" between names.
TreeFacts Facts(const std::string& root) {
  TreeFacts facts;
  // A missing root gives an empty map rather than an iterator error.
  if (!fs::exists(root)) return facts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    // generic_string gives "/" between names on every platform, so keys such as "sub/c.txt" match
    // the expected maps.
    std::string relative = fs::relative(entry.path(), root).generic_string();
    facts[relative] = {ReadFileBytes(path), StateOf(path)->written,
                       fs::status(entry.path()).permissions()};
  }
  return facts;
}

class RecoveryTest : public ::testing::Test {
 protected:
  // env_ is built on the program folder and scoped_env_ installs it, so the code under test reads
  // jdbak.ini, the log folder and the clock from this fake.
  RecoveryTest() : env_(program_.path()), scoped_env_(env_) {
    test::MakeFolders(source_);
    test::MakeFolders(target_);
    // keep_days turns on the keeping of replaced copies in version folders; one pair backs docs up
    // into bak.
    WriteFileBytes(program_ / "jdbak.ini",
                   "[bak_config]\r\nkeep_days=100000\r\n[bak_dir]\r\ndir1=" + source_ +
                       "\r\nto_dir1=" + target_ + "\r\n");
  }

  // Reads jdbak.ini afresh on each call, so rewrites made within a test are seen.
  std::vector<BackupPair> Pairs() {
    return ReadBackupPairs(IniFile(program_ / "jdbak.ini"));
  }

  // A backup that starts at the given local time.
  void Backup(const DateTime& start) {
    // The fake clock is moved to the start, so version folder names and log lines follow it.
    env_.SetNow(start);
    TSearchFileThread(source_, target_, IniFile(program_ / "jdbak.ini"), start).RunJob();
  }

  // Writes a source file as an edit at that local time would leave it.
  void Edit(const std::string& relative, const std::string& bytes, const DateTime& at,
            fs::perms mode = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read) {
    const std::string path = source_ + NativePath("/" + relative);
    test::MakeFolders(ExtractFolder(path));
    // Owner rights are widened before the write, since an earlier Edit may have left the file
    // without owner write.
    if (fs::exists(path))
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    WriteFileBytes(path, bytes);
    // The time is set after the write, which would otherwise change it; the mode comes last.
    SetFileTimeLocal(path, at.year, at.month, at.day, at.hour, at.minute, at.second);
    fs::permissions(path, mode);
  }

  int RunRestore(RestoreRequest request, std::vector<std::string>* lines = nullptr,
                 std::string* destination = nullptr) {
    // nullptr for counts makes Restore use its own tally.
    return Restore(
        Pairs(), request,
        [&](const std::string& line) {
          if (lines) lines->push_back(line);
        },
        nullptr, destination);
  }

  // Declaration order is initialization order: program_ and root_ must come before the paths and
  // env_ built from them, and env_ before scoped_env_.
  test::TempDir program_;
  test::TempDir root_;
  std::string source_ = root_ / "docs";
  std::string target_ = root_ / "bak";
  // The assertions read copies at <target>/docs and versions at <target>/docs.versions.
  std::string mirror_ = target_ + kPathSeparator + "docs";
  test::FakeEnv env_;
  ScopedEnv scoped_env_;
};

// also defaults to empty, which every line contains, so by default one part is enough.
bool Mentions(const std::vector<std::string>& lines, const std::string& part,
              const std::string& also = "") {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos && line.find(also) != std::string::npos)
      return true;
  }
  return false;
}

TEST(AsOfTest, ReadsDatesAndTimesWhateverThePicture) {
  struct Case {
    const char* text;
    std::optional<DateTime> local;
    bool date_only;
  };
  // Each row is the text, the expected local time (null when refused) and whether it was a date
  // alone; a date alone maps to 23:59:59.
  const Case cases[] = {
      {"2026-03-02", DateTime{2026, 3, 2, 23, 59, 59}, true},
      {"2026-03-02 10:15", DateTime{2026, 3, 2, 10, 15, 0}, false},
      {"2026-03-02 10:15:42", DateTime{2026, 3, 2, 10, 15, 42}, false},
      {"2026-03-02T10:15", DateTime{2026, 3, 2, 10, 15, 0}, false},
      {"2024-02-29", DateTime{2024, 2, 29, 23, 59, 59}, true},
      {"2026-02-29", std::nullopt, false},
      {"2026-3-2", std::nullopt, false},
      {"03/02/2026", std::nullopt, false},
      {"2026-03-02 24:00", std::nullopt, false},
      {"2026-03-02 10:60", std::nullopt, false},
      {"2026-03-02 10:15:", std::nullopt, false},
      {"2026-03-02 ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseAsOf(c.text);
    // ASSERT rather than EXPECT, so a mismatch never goes on to dereference an empty result.
    ASSERT_EQ(parsed.has_value(), c.local.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->local, *c.local) << c.text;
    EXPECT_EQ(parsed->date_only, c.date_only) << c.text;
  }
}

// Three days of history with edits, a deletion and a rename. Restores as of three moments are then
// compared with snapshots taken just before the matching backups.
TEST_F(RecoveryTest, RestoresAFolderAsItWasOnThreeDates) {
  const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write |
                           fs::perms::group_read | fs::perms::others_read;
  const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
  // Day one: four files.
  Edit("a.txt", "a, first", {2026, 3, 1, 9, 0, 0}, shared);
  Edit("b.txt", "b, soon deleted", {2026, 3, 1, 9, 5, 0});
  Edit("sub/c.txt", "c, first", {2026, 3, 1, 9, 10, 0});
  Edit("old.txt", "renamed tomorrow", {2026, 3, 1, 9, 15, 0});
  // Snapshot taken before the first backup: restoring as of day one must give exactly these bytes,
  // times and modes.
  const TreeFacts day_one = Facts(source_);
  Backup({2026, 3, 1, 20, 0, 0});
  // Day two: an edit that also narrows the rights, a deletion, a rename.
  Edit("a.txt", "a, second and longer", {2026, 3, 2, 10, 0, 0}, own);
  fs::remove(source_ + NativePath("/b.txt"));
  fs::rename(source_ + NativePath("/old.txt"), source_ + NativePath("/new.txt"));
  Backup({2026, 3, 2, 20, 0, 0});
  // Day three: c changed twice, with a backup between, and a new file.
  Edit("sub/c.txt", "c, morning", {2026, 3, 3, 8, 0, 0});
  // Restoring as of 13:00 must take what the 12:00 backup kept: c's morning content, not the later
  // afternoon one.
  const TreeFacts midday = Facts(source_);
  Backup({2026, 3, 3, 12, 0, 0});
  Edit("sub/c.txt", "c, afternoon", {2026, 3, 3, 15, 0, 0});
  Edit("sub/d.txt", "d, new", {2026, 3, 3, 15, 30, 0});
  const TreeFacts day_three = Facts(source_);
  Backup({2026, 3, 3, 20, 0, 0});
  // Restoring must leave the source untouched; each case compares the source against this
  // snapshot.
  const TreeFacts source_now = Facts(source_);

  // What the mirror cannot tell: files gone from the source come back, and a
  // renamed file is found under both names, since its time is unchanged.
  const std::vector<std::string> resurrected = {"b.txt", "old.txt", "new.txt"};
  struct Case {
    const char* as_of;
    const TreeFacts* expected;
  };
  // "2026-03-03" means the end of that day, so it matches the state of the last backup.
  const Case cases[] = {
      {"2026-03-01", &day_one},
      {"2026-03-03 13:00", &midday},
      {"2026-03-03", &day_three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as_of);
    RestoreRequest request;
    request.path = source_;
    request.as_of = ParseAsOf(c.as_of);
    std::vector<std::string> lines;
    std::string destination;
    ASSERT_EQ(RunRestore(request, &lines, &destination), 0)
        << ::testing::PrintToString(lines);
    // Beside the source, never into it.
    EXPECT_EQ(ExtractFolder(destination), root_.path());
    const TreeFacts restored = Facts(destination);
    for (const auto& [name, facts] : *c.expected) {
      ASSERT_TRUE(restored.count(name)) << name;
      EXPECT_EQ(restored.at(name).bytes, facts.bytes) << name;
      EXPECT_EQ(restored.at(name).written, facts.written) << name;
      EXPECT_EQ(restored.at(name).mode, facts.mode) << name;
    }
    // An extra restored file is allowed only if it is one of the files the mirror cannot date.
    for (const auto& [name, facts] : restored) {
      if (c.expected->count(name)) continue;
      EXPECT_NE(std::find(resurrected.begin(), resurrected.end(), name),
                resurrected.end())
          << name << " restored though it was not there yet";
    }
    // Both names missing from today's source must be reported with the not-in-source note.
    for (const char* gone : {"b.txt", "old.txt"}) {
      EXPECT_TRUE(Mentions(lines, gone, "源目录中已没有此文件")) << gone;
    }
    EXPECT_EQ(Facts(source_), source_now);
  }
  // The file changed twice: "--list" shows each content the backups kept.
  std::vector<KeptContent> kept;
  ASSERT_TRUE(ListKept(Pairs(), source_ + NativePath("/sub/c.txt"), kept));
  // Three contents: the mirror's afternoon copy, the morning copy kept by 20-00-00, and the first
  // content kept by 12-00-00.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].version, "");
  EXPECT_EQ(kept[1].version, "2026-03-03 20-00-00");
  EXPECT_EQ(kept[2].version, "2026-03-03 12-00-00");
  EXPECT_EQ(kept[2].state.size, std::string("c, first").size());
  // The same file named by its place in a version folder.
  std::vector<KeptContent> by_version;
  // A path inside a version folder maps to the same relative path, so it gives the same list.
  ASSERT_TRUE(ListKept(
      Pairs(), target_ + NativePath("/docs.versions/2026-03-03 12-00-00/sub/c.txt"),
      by_version));
  EXPECT_EQ(by_version.size(), kept.size());
}

TEST_F(RecoveryTest, NeverWritesOverWhatIsThereUnlessAsked) {
  Edit("a.txt", "a, backed up", {2026, 3, 1, 9, 0, 0});
  Edit("sub/c.txt", "c, backed up", {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  // The folder restored into holds a newer a.txt.
  const std::string into = root_ / "into";
  test::MakeFolders(into + NativePath("/docs"));
  WriteFileBytes(into + NativePath("/docs/a.txt"), "newer work");
  RestoreRequest request;
  request.path = source_;
  request.to = into;
  std::vector<std::string> lines;
  // Exit 1: the conflicting a.txt counts as failed, yet c.txt is still restored.
  EXPECT_EQ(RunRestore(request, &lines), 1);
  EXPECT_EQ(ReadFileBytes(into + NativePath("/docs/a.txt")), "newer work");
  EXPECT_TRUE(Mentions(lines, "a.txt", "--overwrite"));
  EXPECT_EQ(ReadFileBytes(into + NativePath("/docs/sub/c.txt")), "c, backed up");

  // With overwrite the same request replaces a.txt and ends with 0.
  request.overwrite = true;
  EXPECT_EQ(RunRestore(request), 0);
  EXPECT_EQ(ReadFileBytes(into + NativePath("/docs/a.txt")), "a, backed up");
}

TEST_F(RecoveryTest, RestoresOneFileFromAPathInTheMirror) {
  Edit("sub/c.txt", "c, first", {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  Edit("sub/c.txt", "c, second", {2026, 3, 2, 9, 0, 0});
  Backup({2026, 3, 2, 20, 0, 0});
  RestoreRequest request;
  request.path = mirror_ + NativePath("/sub/c.txt");
  // As of 03-01 12:00 the mirror's copy (written 03-02) is too late, so the first content comes
  // from the version folder of the 03-02 backup.
  request.as_of = ParseAsOf("2026-03-01 12:00");
  // For a file, --to names the folder it lands in directly: out/c.txt.
  request.to = root_ / "out";
  test::MakeFolders(request.to);
  std::vector<std::string> lines;
  EXPECT_EQ(RunRestore(request, &lines), 0);
  EXPECT_EQ(ReadFileBytes(root_ / "out/c.txt"), "c, first");
  EXPECT_TRUE(Mentions(lines, "2026-03-02 20-00-00"));
  // A dry run says the same and writes nothing.
  request.dry_run = true;
  request.to = root_ / "dry";
  test::MakeFolders(request.to);
  lines.clear();
  EXPECT_EQ(RunRestore(request, &lines), 0);
  EXPECT_TRUE(Mentions(lines, "将恢复", "c.txt"));
  EXPECT_FALSE(fs::exists(root_ / "dry/c.txt"));
  // Nothing kept as early as that.
  request.dry_run = false;
  // Every copy is later than 02-28. That counts as newer, not failed, so the exit code is still 0
  // and nothing is written.
  request.as_of = ParseAsOf("2026-02-28");
  lines.clear();
  EXPECT_EQ(RunRestore(request, &lines), 0);
  EXPECT_TRUE(Mentions(lines, "c.txt", "晚于"));
  EXPECT_FALSE(fs::exists(root_ / "dry/c.txt"));
}

TEST_F(RecoveryTest, RefusesWhatItCannotPlace) {
  Edit("a.txt", "a", {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  // Each case ends in exit 2: a path outside every pair, a file never backed up, and a --to folder
  // that does not exist.
  const struct {
    std::string path;
    std::string to;
  } cases[] = {
      {root_ / "elsewhere/a.txt", ""},
      {source_ + NativePath("/never.txt"), ""},
      {source_, root_ / "missing"},
  };
  for (const auto& c : cases) {
    RestoreRequest request;
    request.path = c.path;
    request.to = c.to;
    EXPECT_EQ(RunRestore(request), 2) << c.path << " to " << c.to;
  }
}

TEST_F(RecoveryTest, VerifyFindsADamagedCopyAndTheNextBackupTakesItAgain) {
  // a.txt holds 3 MiB plus a 4-byte tail.
  Edit("a.txt", std::string(3 << 20, 'a') + "tail", {2026, 3, 1, 9, 0, 0});
  Edit("sub/c.txt", "c, whole", {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  std::vector<std::string> lines;
  const auto sink = [&](const std::string& line) { lines.push_back(line); };
  VerifyCounts counts;
  EXPECT_EQ(Verify(Pairs(), {}, sink, &counts), kVerifyAgree);
  // Two files and their summed sizes: 3 MiB + 4 for a.txt and 8 for "c, whole".
  EXPECT_EQ(counts, (VerifyCounts{2, (3 << 20) + 4 + 8, 0, 0}));

  // Bytes flipped on the target, size and time kept.
  const std::string copy = mirror_ + NativePath("/sub/c.txt");
  const FileTime written = StateOf(copy)->written;
  // Same length and the time put back, so only the bytes differ.
  WriteFileBytes(copy, "c, WHOLE");
  SetFileTimeLocal(copy, 2026, 3, 1, 9, 0, 0);
  ASSERT_EQ(StateOf(copy)->written, written);
  lines.clear();
  counts = {};
  EXPECT_EQ(Verify(Pairs(), {}, sink, &counts), kVerifyDifferent);
  EXPECT_EQ(counts.differences, 1u);
  EXPECT_TRUE(Mentions(lines, copy, "内容不同"));
  // Until the next backup, a restore passes over the damaged copy.
  RestoreRequest request;
  request.path = source_ + NativePath("/sub/c.txt");
  lines.clear();
  // Still exit 0: the only copy is marked damaged, and the line says so.
  EXPECT_EQ(RunRestore(request, &lines), 0);
  EXPECT_TRUE(Mentions(lines, "c.txt", "损坏"));

  // The mark makes the next backup see c.txt as changed and copy it again.
  Backup({2026, 3, 2, 20, 0, 0});
  EXPECT_EQ(ReadFileBytes(copy), "c, whole");
  // The damaged bytes stay kept in the version folder named after that backup.
  EXPECT_EQ(
      ReadFileBytes(target_ + NativePath("/docs.versions/2026-03-02 20-00-00/sub/c.txt")),
      "c, WHOLE");
  EXPECT_EQ(Verify(Pairs(), {}, sink), kVerifyAgree);
  // A restore as of any date never takes the damaged bytes.
  request.as_of = ParseAsOf("2026-03-05");
  request.to = root_ / "out";
  test::MakeFolders(request.to);
  EXPECT_EQ(RunRestore(request), 0);
  EXPECT_EQ(ReadFileBytes(root_ / "out/c.txt"), "c, whole");
}

TEST_F(RecoveryTest, VerifyThatWasCutOffResumesWhereItStopped) {
  for (const char* name : {"1.txt", "2.txt", "3.txt", "sub/4.txt", "sub/5.txt"})
    Edit(name, name, {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  const std::string progress = program_ / "verify-progress.ini";
  // The record says pair 1 last finished sub/4.txt.
  WriteFileBytes(progress, "[verify]\r\nscope=all\r\npair=1\r\nfile=" +
                               NativePath("sub/4.txt") + "\r\n");
  VerifyRequest request;
  request.progress_path = progress;
  VerifyCounts counts;
  std::vector<std::string> lines;
  EXPECT_EQ(
      Verify(
          Pairs(), request, [&](const std::string& l) { lines.push_back(l); }, &counts),
      kVerifyAgree);
  // 1, 2 and 3 sort before sub, and sub/4.txt was the last one done.
  EXPECT_EQ(counts.files, 1u);
  EXPECT_TRUE(Mentions(lines, "继续"));
  // One cut off at once ends with the record where it was.
  const std::string before = ReadFileBytes(progress);
  // With stop already set, the run ends at once and must leave the record exactly as it was.
  WriteFileBytes(progress, "[verify]\r\nscope=all\r\npair=1\r\nfile=2.txt\r\n");
  const std::atomic<bool> stop{true};
  VerifyRequest stopped = request;
  stopped.stop = &stop;
  EXPECT_EQ(Verify(Pairs(), stopped, [](const std::string&) {}), kVerifyCouldNotRun);
  EXPECT_EQ(ReadFileBytes(progress), "[verify]\r\nscope=all\r\npair=1\r\nfile=2.txt\r\n");
  WriteFileBytes(progress, before);
  // Once it ended, the next verify starts from the beginning.
  counts = {};
  EXPECT_EQ(Verify(
                Pairs(), request, [](const std::string&) {}, &counts),
            kVerifyAgree);
  EXPECT_EQ(counts.files, 5u);
}

TEST_F(RecoveryTest, VerifyCannotRunWithoutItsFolders) {
  const auto quiet = [](const std::string&) {};
  // No pairs at all, then a pair number that does not exist, then a pair whose mirror was never
  // made.
  EXPECT_EQ(Verify({}, {}, quiet), kVerifyCouldNotRun);
  VerifyRequest second;
  second.pair = 2;
  EXPECT_EQ(Verify(Pairs(), second, quiet), kVerifyCouldNotRun);
  // The mirror was never made.
  EXPECT_EQ(Verify(Pairs(), {}, quiet), kVerifyCouldNotRun);
}

TEST_F(RecoveryTest, CommandsTellWhatTheyCouldNotDoByTheirExitCode) {
  Edit("a.txt", "a", {2026, 3, 1, 9, 0, 0});
  Backup({2026, 3, 1, 20, 0, 0});
  const std::string file = source_ + NativePath("/a.txt");
  test::MakeFolders(root_ / "out");
  const struct {
    std::vector<std::string> restore;
    int exit_code;
  } cases[] = {
      {{}, 2},
      {{file, "--as-of"}, 2},
      {{file, "--as-of", "1/3/2026"}, 2},
      {{file, "--to"}, 2},
      {{file, "--bogus"}, 2},
      {{file, "--list", file}, 2},
      {{"--list", file}, 0},
      {{"--list", root_ / "elsewhere.txt"}, 2},
      {{file, "--as-of", "2026-03-01 09:00", "--to", root_ / "out", "--dry-run"}, 0},
      {{file, "--as-of", "2026-03-01 09:00", "--to", root_ / "out"}, 0},
      {{file, "--to", root_ / "out"}, 1},
      {{file, "--to", root_ / "out", "--overwrite"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunRestoreCommand(c.restore), c.exit_code)
        << ::testing::PrintToString(c.restore);
  }
  EXPECT_EQ(ReadFileBytes(root_ / "out/a.txt"), "a");
  EXPECT_EQ(RunVerifyCommand({}), kVerifyAgree);
  EXPECT_EQ(RunVerifyCommand({"--pair", "1"}), kVerifyAgree);
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--pair"}, {"--pair", "0"}, {"--pair", "2"}, {"extra"}}) {
    EXPECT_EQ(RunVerifyCommand(arguments), kVerifyCouldNotRun)
        << ::testing::PrintToString(arguments);
  }
}

TEST_F(RecoveryTest, ScheduledVerifyRunsOnceEveryVerifyDays) {
  Edit("a.txt", "a", {2026, 3, 1, 9, 0, 0});
  // The backup's start day is what the verify_days spacing is counted from.
  Backup({2026, 3, 1, 2, 30, 0});
  const auto verifies = [&] {
    // Counts the verify summaries in the fixed log file that SetLogDate("verify") names.
    const std::string log = test::FromStoredText(
        ReadFileBytes(LogFolder() + kPathSeparator + LogDate() + ".log"));
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("校验统计", at)) != std::string::npos; ++at)
      ++count;
    return count;
  };
  const auto after_backup = [&](const DateTime& now, const char* verify_days) {
    WriteFileBytes(program_ / "jdbak.ini",
                   "[bak_config]\r\nverify_days=" + std::string(verify_days) +
                       "\r\n[bak_dir]\r\ndir1=" + source_ + "\r\nto_dir1=" + target_ +
                       "\r\n");
    env_.SetNow(now);
    StartVerifyIfDue(IniFile(program_ / "jdbak.ini"));
    env_.WaitForThreads();
    return verifies();
  };
  SetLogDate("verify");
  // verify_days=0 runs no verify. With 2, the first check runs one; a day later none is due; two
  // days later a second runs.
  EXPECT_EQ(after_backup({2026, 3, 1, 2, 30, 0}, "0"), 0u);
  EXPECT_EQ(after_backup({2026, 3, 1, 2, 30, 0}, "2"), 1u);
  EXPECT_EQ(after_backup({2026, 3, 2, 2, 30, 0}, "2"), 1u);
  EXPECT_EQ(after_backup({2026, 3, 3, 2, 30, 0}, "2"), 2u);
}

}  // namespace
}  // namespace bv
