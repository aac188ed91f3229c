/*
 * Checks how the settings window reads typed times and numbers, and how LoadSettings and
 * SaveSettings map jdbak.ini to BackupSettings and back. Save takes the settings as shown and as
 * edited, so the tests change the file between the two to stand for the service writing meanwhile.
 * Files are written through the test helpers in the encoding the profile code uses and read back
 * as UTF-8.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/test_support.h"

namespace bv {
namespace {

using test::ReadFileBytes;
using test::StoredText;
using test::TempDir;
using test::WriteFileBytes;

// Only the time separator varies between cases; the long time picture is built from it, so "."
// gives "H.mm.ss".
LocaleFormats Formats(std::string separator = ":") {
  LocaleFormats formats;
  formats.short_date = "yyyy-M-d";
  formats.long_time = "H" + separator + "mm" + separator + "ss";
  formats.time_separator = std::move(separator);
  return formats;
}

// The hour takes one or two digits up to 23 and the minutes exactly two up to 59; seconds are
// allowed only as 00. Blanks, signs, other seconds and extra fields give nullopt. "2:30" is stored
// as "02:30:00".
TEST(SettingsTimeTest, TypedTimesAndTheirStoredForm) {
  const struct {
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {
      {"2:30", "02:30:00"},      {"02:30", "02:30:00"},    {"0:00", "00:00:00"},
      {"23:59", "23:59:00"},     {"24:00", std::nullopt},  {"12:60", std::nullopt},
      {"12:5", std::nullopt},    {"123:05", std::nullopt}, {"12", std::nullopt},
      {"", std::nullopt},        {"a:30", std::nullopt},   {"12:30:00", "12:30:00"},
      {" 2:30", std::nullopt},   {"-1:30", std::nullopt},  {"12:30:15", std::nullopt},
      {"1:2:3:4", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoredTime(c.typed, Formats()), c.stored) << "typed '" << c.typed << "'";
}

// Stored with ":" whatever the user's separator, which the service, reading
// under another account's settings, may not share.
TEST(SettingsTimeTest, AnySeparatorIsTypedAndColonIsStored) {
  // Both the user's separator and ":" are read, even mixed within one value by another save;
  // "2,30" fails because the comma is neither.
  const struct {
    const char* separator;
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {
      {".", "7.05", "07:05:00"},     {".", "7:05", "07:05:00"},
      {".", "02.30.00", "02:30:00"}, {".", "02:30:00", "02:30:00"},
      {"h", "2h30", "02:30:00"},     {".", "2,30", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredTime(c.typed, Formats(c.separator)), c.stored)
        << c.separator << " typed '" << c.typed << "'";
  }
}

// A time in either form shows with its hour padded and without seconds; "07.05.00" under "." shows
// as "07:05".
TEST(SettingsTimeTest, ShownTimeDropsTheSecondsOfAReadableTime) {
  EXPECT_EQ(ShownTime("02:30:00", Formats()), "02:30");
  // An older save with the user's separator shows, and saves, with ":".
  EXPECT_EQ(ShownTime("07.05.00", Formats(".")), "07:05");
  EXPECT_EQ(ShownTime("2:30", Formats()), "02:30");
  // What the service would never match is shown as it stands, to be retyped.
  EXPECT_EQ(ShownTime("02:30:15", Formats()), "02:30:15");
  EXPECT_EQ(ShownTime("", Formats()), "");
}

// Bounds are inclusive; only bare digits read, and a value too large for any integer gives nullopt
// instead of wrapping.
TEST(SettingsNumberTest, TypedNumbersWithinTheirRange) {
  EXPECT_EQ(TypedNumber("1", 1, 365), 1);
  EXPECT_EQ(TypedNumber("365", 1, 365), 365);
  EXPECT_EQ(TypedNumber("0", 1, 365), std::nullopt);
  EXPECT_EQ(TypedNumber("366", 1, 365), std::nullopt);
  EXPECT_EQ(TypedNumber("", 0, 9), std::nullopt);
  EXPECT_EQ(TypedNumber("+2", 0, 9), std::nullopt);
  EXPECT_EQ(TypedNumber("2 ", 0, 9), std::nullopt);
  EXPECT_EQ(TypedNumber("99999999999", 0, 9), std::nullopt);
}

// Write returns the path so a test can build an IniFile on the file it just wrote.
class SettingsFileTest : public testing::Test {
 protected:
  std::string Write(const std::string& utf8) {
    WriteFileBytes(path_, StoredText(utf8));
    return path_;
  }
  std::string Read() { return test::FromStoredText(ReadFileBytes(path_)); }

  TempDir dir_;
  // Initialised after dir_, which is declared first, so the temporary folder exists to build the
  // path from.
  std::string path_ = dir_ / "jdbak.ini";
};

// interval is read with its "0x" prefix as 2. With pairs 1 and 2 both present, no renumbering is
// needed and the highest number equals the count.
TEST_F(SettingsFileTest, LoadsWhatTheServiceReads) {
  Write(
      "[bak_config]\r\ninterval=0x2\r\ntime=02:30:00\r\ncatch_up=1\r\nkeep_days=7\r\n"
      "sound=2\r\n[bak_dir]\r\ndir1=D:\\文档\r\nto_dir1=E:\\备份\r\ndir2=D:\\b\r\n"
      "to_dir2=E:\\c\r\n");
  const BackupSettings loaded = LoadSettings(IniFile(path_));
  ASSERT_EQ(loaded.pairs.size(), 2u);
  EXPECT_EQ(loaded.pairs[0], (FolderPair{"D:\\文档", "E:\\备份"}));
  EXPECT_EQ(loaded.pairs[1], (FolderPair{"D:\\b", "E:\\c"}));
  EXPECT_EQ(loaded.interval, 2);
  EXPECT_EQ(loaded.time, "02:30:00");
  EXPECT_TRUE(loaded.catch_up);
  EXPECT_EQ(loaded.keep_days, 7);
  EXPECT_FALSE(loaded.sound);  // only 1 turns it on
  EXPECT_FALSE(loaded.pairs_need_renumbering);
  EXPECT_EQ(loaded.highest_pair_number, 2);
}

// With no file every key falls back to its default: no pairs, interval 1, midnight, no catch-up,
// keep_days 0.
TEST_F(SettingsFileTest, DefaultsOfAMissingFile) {
  const BackupSettings loaded = LoadSettings(IniFile(path_));
  EXPECT_TRUE(loaded.pairs.empty());
  EXPECT_EQ(loaded.interval, 1);
  EXPECT_EQ(loaded.time, "00:00:00");
  EXPECT_FALSE(loaded.catch_up);
  EXPECT_EQ(loaded.keep_days, 0);
}

// Pairs are collected past the missing dir2; dir4 has no to_dir4 and loads with an empty target.
// highest_pair_number is the largest number found, 4, not the count, 3, so the save knows which
// keys to clear.
TEST_F(SettingsFileTest, PairsBehindAGapShowAndAreSavedWithoutIt) {
  Write(
      "[bak_dir]\r\ndir1=/a\r\nto_dir1=/t\r\ndir3=/c\r\nto_dir3=/t3\r\n"
      "dir4=/d\r\n");
  IniFile file(path_);
  const BackupSettings loaded = LoadSettings(file);
  ASSERT_EQ(loaded.pairs.size(), 3u);
  EXPECT_EQ(loaded.pairs[1], (FolderPair{"/c", "/t3"}));
  EXPECT_EQ(loaded.pairs[2], (FolderPair{"/d", ""}));
  EXPECT_TRUE(loaded.pairs_need_renumbering);
  EXPECT_EQ(loaded.highest_pair_number, 4);

  BackupSettings edited = loaded;
  edited.pairs.pop_back();
  // The pairs left are written as 1 and 2, and every key up to the old highest number beyond them
  // is removed.
  SaveSettings(file, loaded, edited);
  EXPECT_EQ(file.ReadText("bak_dir", "dir2", ""), "/c");
  EXPECT_EQ(file.ReadText("bak_dir", "to_dir2", ""), "/t3");
  for (const char* key : {"dir3", "to_dir3", "dir4", "to_dir4"})
    EXPECT_EQ(file.ReadText("bak_dir", key, "<none>"), "<none>") << key;
}

// Only sound differs between shown and edited, so it is the only key written; as a new key it goes
// at the end of its section, after now_bak. The comment, the unknown key and the values the
// service wrote meanwhile keep their places and contents.
TEST_F(SettingsFileTest, ASaveWritesOnlyWhatTheUserChanged) {
  Write(
      "; hand-written\r\n[bak_config]\r\nlastdate=2026-1-1\r\ninterval=0x2\r\n"
      "time=02:30:00\r\nother_key=kept\r\n[bak_dir]\r\ndir1=/a\r\nto_dir1=/t\r\n");
  IniFile file(path_);
  const BackupSettings shown = LoadSettings(file);
  BackupSettings edited = shown;
  edited.sound = true;
  // Meanwhile the service backs up and is asked for another backup.
  file.WriteText("bak_config", "lastdate", "2026-1-2");
  file.WriteText("bak_config", "now_bak", "1");
  SaveSettings(file, shown, edited);
  EXPECT_EQ(Read(),
            "; hand-written\r\n[bak_config]\r\nlastdate=2026-1-2\r\ninterval=0x2\r\n"
            "time=02:30:00\r\nother_key=kept\r\nnow_bak=1\r\nsound=1\r\n[bak_dir]\r\n"
            "dir1=/a\r\nto_dir1=/t\r\n");
}

// Removing the first pair moves the others down one number, and the keys of the old third pair are
// removed.
TEST_F(SettingsFileTest, RemovedPairsLeaveNoStaleKeys) {
  Write(
      "[bak_dir]\r\ndir1=/a\r\nto_dir1=/t\r\ndir2=/b\r\nto_dir2=/t\r\ndir3=/c\r\n"
      "to_dir3=/t\r\n");
  IniFile file(path_);
  const BackupSettings shown = LoadSettings(file);
  BackupSettings edited = shown;
  edited.pairs.erase(edited.pairs.begin());
  SaveSettings(file, shown, edited);
  const BackupSettings saved = LoadSettings(file);
  EXPECT_EQ(saved.pairs, (std::vector<FolderPair>{{"/b", "/t"}, {"/c", "/t"}}));
  EXPECT_EQ(saved.highest_pair_number, 2);
}

// Pair 2, added by hand after loading, is not in the edited settings, so the save removes it
// rather than leaving it behind the saved pairs.
TEST_F(SettingsFileTest, PairsAddedMeanwhileByHandAreNotLeftBehindStale) {
  Write("[bak_dir]\r\ndir1=/a\r\nto_dir1=/t\r\n");
  IniFile file(path_);
  const BackupSettings shown = LoadSettings(file);
  file.WriteText("bak_dir", "dir2", "/x");
  file.WriteText("bak_dir", "to_dir2", "/y");
  BackupSettings edited = shown;
  edited.pairs[0].target = "/u";
  SaveSettings(file, shown, edited);
  EXPECT_EQ(LoadSettings(file).pairs, (std::vector<FolderPair>{{"/a", "/u"}}));
}

// The request is pending while now_bak is present; once it is removed the file is byte for byte as
// before, comment included.
TEST_F(SettingsFileTest, BackupRequestIsPendingUntilTheServiceTakesIt) {
  IniFile file(Write("[bak_config]\r\n; keep\r\n"));
  EXPECT_FALSE(BackupRequestPending(file));
  RequestBackupNow(file);
  EXPECT_TRUE(BackupRequestPending(file));
  file.RemoveKey("bak_config", "now_bak");
  EXPECT_FALSE(BackupRequestPending(file));
  EXPECT_EQ(Read(), "[bak_config]\r\n; keep\r\n");
}

// Building an IniFile on a path in a missing folder succeeds; the failure comes when SaveSettings
// writes the changed interval.
TEST_F(SettingsFileTest, UnwritableFileThrowsTheServicesError) {
  const std::string folder = dir_ / "missing/jdbak.ini";
  IniFile file(folder);
  BackupSettings edited;
  edited.interval = 3;
  EXPECT_THROW(SaveSettings(file, BackupSettings{}, edited), std::runtime_error);
}

}  // namespace
}  // namespace bv
