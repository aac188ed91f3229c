/*
 * Checks IniFile against how Windows reads profile files and how its own writer changes them, and
 * checks ParseIniInteger on its own. Most tests write a file's bytes into a fresh temporary folder
 * through the fixture, build an IniFile on that path, then compare what ReadText, ReadNumber,
 * WriteText or RemoveKey return or leave on disk. Each table of cases runs in one loop, with
 * SCOPED_TRACE naming the failing case, and each case first rewrites the same file. Tests about
 * rights hand the folder over and run their body unprivileged, and one skips where the process's
 * rights would ignore the block.
 */
#include "service/config/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/config/tests/config_file_test_platform.h"
#include "tests/test_support.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Passed as the default to every read whose outcome is checked. No case file holds this text, so
// getting it back can only mean the reader found no value, which tells a missing key apart from an
// empty one.
const std::string kDefault = "<default>";

// A file as an outside author leaves it: comments, indented keys, blank lines
// and the keys of another program.
const std::string kAuthored =
    "; written by the setup tool\r\n"
    "[bak_config]\r\n"
    "; the day of the last backup\r\n"
    "  LastDate = 2006-3-5 \r\n"
    "interval=2\r\n"
    "\r\n"
    "[other_prog]\r\n"
    "x = 1\r\n"
    "\r\n"
    "[bak_dir]\r\n"
    "dir1=D:\\Documents\r\n";

// The writer leaves the exact bytes of every line it does not change, on
// Windows as elsewhere.
void ExpectFile(const std::string& path, const std::string& expected) {
  // Compares the whole file, so a changed ending, blank or comment on any other line fails the
  // case as surely as a wrong value.
  EXPECT_EQ(test::FromStoredText(test::ReadFileBytes(path)), expected);
}

// A write that fails raises the one error, naming the file's full path.
void ExpectWriteRefused(IniFile& ini) {
  // Only std::runtime_error is caught; any other exception escapes and fails the test as thrown.
  try {
    ini.WriteText("bak_config", "lastdate", "2024-3-5");
    // Reached only when WriteText returned normally.
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& e) {
    // The message must match exactly, prefix and full path alike, not merely contain the path.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini.path());
  }
}

// Each test gets its own TempDir, so files never carry over between tests; within a test every
// helper works on the one path dir_/jdbak.ini.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "jdbak.ini"; }
  IniFile Ini() const { return IniFile(Path()); }
  // Overwrites the file with the given bytes, passed through StoredText, and returns a reader for
  // it; the table loops call it per case so each case starts from its own bytes.
  IniFile WithFile(const std::string& bytes) const {
    test::WriteFileBytes(Path(), test::StoredText(bytes));
    return Ini();
  }

  test::TempDir dir_;
};

struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::optional<std::string> value;  // nullopt: the reader's default
};

// The reads Windows performs: names match in any case, blanks around key and value go, and one
// matching pair of single or double quotes comes off with the blanks inside kept. A key under
// another section or with no section is missing, and a value past 2047 bytes comes back whole.
const ReadCase kReadCases[] = {
    {"exact names", "[bak_config]\r\nlastdate=2006-3-5\r\n", "bak_config", "lastdate",
     "2006-3-5"},
    {"key written in other case", "[bak_config]\r\nLastDate=2006-3-5\r\n", "bak_config",
     "lastdate", "2006-3-5"},
    {"section written in other case", "[BAK_CONFIG]\r\nlastdate=2006-3-5\r\n",
     "bak_config", "lastdate", "2006-3-5"},
    {"names asked in other case", "[bak_config]\r\nlastdate=2006-3-5\r\n", "Bak_Config",
     "LASTDATE", "2006-3-5"},
    {"blanks around key and value", "[bak_config]\r\n  time \t=  08:30:00 \t\r\n",
     "bak_config", "time", "08:30:00"},
    {"double quotes", "[bak_dir]\r\ndir1=\"D:\\My Documents\"\r\n", "bak_dir", "dir1",
     "D:\\My Documents"},
    {"single quotes", "[bak_dir]\r\ndir1='D:\\Photos'\r\n", "bak_dir", "dir1",
     "D:\\Photos"},
    {"blanks inside quotes stay", "[bak_dir]\r\ndir1=\" D:\\a \"\r\n", "bak_dir", "dir1",
     " D:\\a "},
    {"one pair of quotes only", "[bak_dir]\r\ndir1=\"\"D:\\a\"\"\r\n", "bak_dir", "dir1",
     "\"D:\\a\""},
    {"quotes that do not match", "[bak_dir]\r\ndir1=\"D:\\a'\r\n", "bak_dir", "dir1",
     "\"D:\\a'"},
    {"a lone quote", "[bak_dir]\r\ndir1=\"\r\n", "bak_dir", "dir1", "\""},
    {"empty value is a value", "[bak_config]\r\nlastdate=\r\n", "bak_config", "lastdate",
     ""},
    {"blank value is empty", "[bak_config]\r\nlastdate=   \r\n", "bak_config", "lastdate",
     ""},
    {"missing key", "[bak_config]\r\ninterval=1\r\n", "bak_config", "lastdate",
     std::nullopt},
    {"missing section", "[bak_dir]\r\nlastdate=2006-3-5\r\n", "bak_config", "lastdate",
     std::nullopt},
    {"key of another section", "[bak_config]\r\n[bak_dir]\r\nlastdate=2006-3-5\r\n",
     "bak_config", "lastdate", std::nullopt},
    {"empty file", "", "bak_config", "lastdate", std::nullopt},
    {"keys among comments and blank lines", kAuthored, "bak_config", "interval", "2"},
    {"indented key among comments", kAuthored, "bak_config", "lastdate", "2006-3-5"},
    {"line feeds only", "[bak_config]\nlastdate=2006-3-5\ninterval=3\n", "bak_config",
     "interval", "3"},
    {"last line without ending", "[bak_config]\r\ninterval=3", "bak_config", "interval",
     "3"},
    {"Chinese folder name", "[bak_dir]\r\ndir1=D:\\资料\\照片\r\n", "bak_dir", "dir1",
     "D:\\资料\\照片"},
    {"value of exactly 2047 bytes", "[s]\r\nk=" + std::string(2047, 'v') + "\r\n", "s",
     "k", std::string(2047, 'v')},
    // A path of the longest kind the systems take, never cut to another path.
    {"value longer than 2047 bytes read whole",
     "[s]\r\nk=" + std::string(2047, 'v') + "WXYZ" + std::string(30000, 'z') + "\r\n",
     "s", "k", std::string(2047, 'v') + "WXYZ" + std::string(30000, 'z')},
};

// The reader is built after the file is written, and the expected value falls back to kDefault
// where the case holds nullopt.
TEST_F(IniFileTest, ReadsValuesAsWindowsDoes) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    const IniFile ini = WithFile(c.file);
    EXPECT_EQ(ini.ReadText(c.section, c.key, kDefault), c.value.value_or(kDefault));
  }
}

// A read of an absent file yields the caller's default and must not create the file as a side
// effect.
TEST_F(IniFileTest, MissingFileReadsDefaults) {
  const IniFile ini = Ini();
  EXPECT_EQ(ini.ReadText("bak_config", "lastdate", "2004-1-1"), "2004-1-1");
  EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 1), 1);
  EXPECT_FALSE(fs::exists(Path()));
}

// The folder is handed over before the unprivileged body runs, and the block is made inside that
// body, so the reads below meet it.
TEST_F(IniFileTest, UnreadableFileReadsDefaults) {
  WithFile("[bak_config]\r\nlastdate=2006-3-5\r\ninterval=4\r\n");
  test::HandOver(dir_.path());
  test::RunUnprivileged([&] {
    const auto unblock = test::BlockReading(Path());
    const IniFile ini = Ini();
    EXPECT_EQ(ini.ReadText("bak_config", "lastdate", "2004-1-1"), "2004-1-1");
    EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 1), 1);
    // After unblocking, the same reader returns the stored value, so a failed read is not kept for
    // later reads.
    unblock();
    EXPECT_EQ(ini.ReadText("bak_config", "lastdate", "2004-1-1"), "2006-3-5");
  });
}

TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
  const IniFile ini = WithFile("[bak_config]\r\ninterval=2\r\n");
  EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 1), 2);
  // Written between two reads of one IniFile; the second read must see 5, so nothing read earlier
  // is reused.
  test::WriteFileBytes(Path(), "[bak_config]\r\ninterval=5\r\n");
  EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 1), 5);
}

// Chooses whether a WriteCase writes its value or removes its key.
enum class Op { kWrite, kRemove };

// One write or removal on the file before, with the exact bytes expected after; value is unused
// for kRemove.
struct WriteCase {
  const char* name;
  std::string before;
  Op op;
  const char* section;
  const char* key;
  const char* value;
  std::string after;  // byte for byte, as our own writer leaves it
};

// Returns text with the first occurrence of from replaced by to, so expectations are built from
// kAuthored by changing one line.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A changed key keeps its spelling but loses indent and blanks (LastDate=2024-3-5). A new key goes
// after the section's last key, before the blank line that follows it, and a new section goes at
// the end. New lines take the file's ending style, with CRLF for an empty file. A removal drops
// every line of the key in every section of that name, while headers stay.
const WriteCase kWriteCases[] = {
    {"replaces the value in place and keeps every other line", kAuthored, Op::kWrite,
     "BAK_CONFIG", "lastdate", "2024-3-5",
     Replaced(kAuthored, "  LastDate = 2006-3-5 \r\n", "LastDate=2024-3-5\r\n")},
    {"adds a missing key at the end of its section", kAuthored, Op::kWrite, "bak_config",
     "now_bak", "1",
     Replaced(kAuthored, "interval=2\r\n", "interval=2\r\nnow_bak=1\r\n")},
    {"adds a missing section at the end", kAuthored, Op::kWrite, "bak_stat", "runs", "7",
     kAuthored + "[bak_stat]\r\nruns=7\r\n"},
    {"changes only the named section", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", Op::kWrite, "b",
     "k", "3", "[a]\r\nk=1\r\n[b]\r\nk=3\r\n"},
    {"keeps line feed endings", "[bak_config]\nlastdate=1\nsound=1\n", Op::kWrite,
     "bak_config", "now_bak", "1", "[bak_config]\nlastdate=1\nsound=1\nnow_bak=1\n"},
    {"ends an unterminated last line first", "[bak_config]\r\nsound=1", Op::kWrite,
     "bak_config", "now_bak", "1", "[bak_config]\r\nsound=1\r\nnow_bak=1\r\n"},
    {"an empty file gets the section and key", "", Op::kWrite, "bak_config", "lastdate",
     "2024-3-5", "[bak_config]\r\nlastdate=2024-3-5\r\n"},
    {"writes an empty value", "[bak_config]\r\ninterval=2\r\n", Op::kWrite, "bak_config",
     "interval", "", "[bak_config]\r\ninterval=\r\n"},
    {"writes a Chinese folder name", kAuthored, Op::kWrite, "bak_dir", "dir1", "D:\\资料",
     Replaced(kAuthored, "dir1=D:\\Documents", "dir1=D:\\资料")},
    {"removes only the key's line", kAuthored, Op::kRemove, "bak_config", "interval",
     nullptr, Replaced(kAuthored, "interval=2\r\n", "")},
    {"removes a key named in other case", kAuthored, Op::kRemove, "Bak_Config",
     "LASTDATE", nullptr, Replaced(kAuthored, "  LastDate = 2006-3-5 \r\n", "")},
    // A second line of the key would take the removed one's place.
    {"removes every line of the key in every section of the name",
     "[bak_config]\r\nnow_bak=1\r\nsound=1\r\nNOW_BAK=1\r\n[x]\r\nnow_bak=1\r\n"
     "[Bak_Config]\r\nnow_bak=1\r\n",
     Op::kRemove, "bak_config", "now_bak", nullptr,
     "[bak_config]\r\nsound=1\r\n[x]\r\nnow_bak=1\r\n[Bak_Config]\r\n"},
    {"removing a missing key leaves the file", kAuthored, Op::kRemove, "bak_config",
     "now_bak", nullptr, kAuthored},
    {"removing from a missing section leaves the file", kAuthored, Op::kRemove,
     "bak_stat", "interval", nullptr, kAuthored},
};

// After a write the value must read back; after a removal the read must fall back to kDefault,
// which also catches a second line of the key surviving.
TEST_F(IniFileTest, WritesChangeOnlyTheKeyConcerned) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    IniFile ini = WithFile(c.before);
    if (c.op == Op::kWrite) {
      // A throwing write stops the whole test here, since ASSERT returns from the test body, not
      // just this iteration.
      ASSERT_NO_THROW(ini.WriteText(c.section, c.key, c.value));
      EXPECT_EQ(ini.ReadText(c.section, c.key, kDefault), c.value);
    } else {
      ini.RemoveKey(c.section, c.key);
      EXPECT_EQ(ini.ReadText(c.section, c.key, kDefault), kDefault);
    }
    ExpectFile(Path(), c.after);
  }
}

// Compares raw bytes without FromStoredText, unlike ExpectFile.
TEST_F(IniFileTest, FirstWriteCreatesTheFileWithSectionAndKeyAlone) {
  IniFile ini = Ini();
  ini.WriteText("bak_config", "lastdate", "2024-3-5");
  // Both writers agree on these bytes exactly.
  EXPECT_EQ(test::ReadFileBytes(Path()), "[bak_config]\r\nlastdate=2024-3-5\r\n");
  EXPECT_EQ(ini.ReadText("bak_config", "lastdate", kDefault), "2024-3-5");
}

// Removing from an absent file is neither an error nor a reason to create it.
TEST_F(IniFileTest, RemoveKeyOfAMissingFileCreatesNothing) {
  IniFile ini = Ini();
  EXPECT_NO_THROW(ini.RemoveKey("bak_config", "now_bak"));
  EXPECT_FALSE(fs::exists(Path()));
}

// The folder is not created to make the write possible; the write raises instead, with the full
// path in its message.
TEST_F(IniFileTest, WriteIntoAMissingFolderRaises) {
  IniFile ini(dir_ / "missing/jdbak.ini");
  ExpectWriteRefused(ini);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(IniFileTest, ReadOnlyFileRaisesAndStaysAsItWas) {
  WithFile(kAuthored);
  test::HandOver(dir_.path());
  test::RunUnprivileged([&] {
    // Skipped where the unprivileged run still has rights that let it write a read-only file.
    if (test::RunningPrivileged()) GTEST_SKIP() << "these rights ignore read-only files";
    test::MakeReadOnly(Path());
    IniFile ini = Ini();
    ExpectWriteRefused(ini);
    // A removal that cannot write is silent, unlike WriteText, and the bytes and the value stay as
    // before.
    EXPECT_NO_THROW(ini.RemoveKey("bak_config", "interval"));
    EXPECT_EQ(test::ReadFileBytes(Path()), kAuthored);
    EXPECT_EQ(ini.ReadText("bak_config", "interval", kDefault), "2");
  });
}

TEST_F(IniFileTest, WritableFileInAClosedFolderIsStillWritten) {
  const std::string folder = dir_ / "closed";
  test::MakeFolders(folder);
  const std::string path = dir_ / "closed/jdbak.ini";
  test::WriteFileBytes(path, kAuthored);
  test::HandOver(dir_.path());
  test::RunUnprivileged([&] {
    // Only the folder is closed, to owner read and search; the write must still land, so it cannot
    // depend on creating or renaming an entry in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    IniFile ini(path);
    EXPECT_NO_THROW(ini.WriteText("bak_config", "lastdate", "2024-3-5"));
    fs::permissions(folder, fs::perms::owner_all);
    ExpectFile(
        path, Replaced(kAuthored, "  LastDate = 2006-3-5 \r\n", "LastDate=2024-3-5\r\n"));
  });
}

// Sets 0640 before the write; the write must leave those exact bits, not the ones a newly created
// file would get.
TEST_F(IniFileTest, WriteKeepsTheFilePermissions) {
  IniFile ini = WithFile(kAuthored);
  fs::permissions(Path(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto before = fs::status(Path()).permissions();
  ini.WriteText("bak_config", "lastdate", "2024-3-5");
  EXPECT_EQ(fs::status(Path()).permissions(), before);
}

TEST_F(IniFileTest, WriteGoesThroughASymbolicLink) {
  const std::string real = dir_ / "real.ini";
  test::WriteFileBytes(real, kAuthored);
  std::error_code ec;
  fs::create_symlink(real, Path(), ec);
  // Where the platform refuses to create the link, the test is skipped rather than failed.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Ini().WriteText("bak_config", "lastdate", "2024-3-5");
  // The link must stay a link, and the change must appear in the file it points to.
  EXPECT_TRUE(fs::is_symlink(Path()));
  ExpectFile(real,
             Replaced(kAuthored, "  LastDate = 2006-3-5 \r\n", "LastDate=2024-3-5\r\n"));
}

// Three readers query keys the writer never touches while the writer rewrites lastdate 100 times.
// Each read must see the unchanged values, never a file caught partly written.
TEST_F(IniFileTest, ReadersOnOtherThreadsNeverMeetAWriteHalfway) {
  IniFile ini = WithFile(kAuthored);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&ini] {
      for (int i = 0; i < 200; ++i) {
        // A failed ASSERT here ends only this thread's lambda, while the failure still counts for
        // the test.
        ASSERT_EQ(ini.ReadNumber("bak_config", "interval", 1), 2);
        ASSERT_EQ(ini.ReadText("bak_dir", "dir1", kDefault), "D:\\Documents");
      }
    });
  }
  for (int i = 0; i < 100; ++i)
    ini.WriteText("bak_config", "lastdate", "2024-3-" + std::to_string(i % 28 + 1));
  for (auto& reader : readers) reader.join();
  // The last write is i = 99: 99 % 28 + 1 = 16, so lastdate ends as 2024-3-16.
  EXPECT_EQ(ini.ReadText("bak_config", "lastdate", kDefault), "2024-3-16");
}

// A text and the integer ParseIniInteger must give, or nullopt where it must refuse the text.
struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> value;
};

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Accepted forms are an optional sign with decimal digits, or hex after 0x, 0X, $, x or X. Decimal
// must fit in int32_t, while hex may use all 32 bits and wraps to negative: 0x80000000 gives kMin
// and 0xFFFFFFFF gives -1, and leading zeros do not count toward the limit. Anything after the
// digits, a second sign or a blank after the sign refuses the text.
const IntegerCase kIntegerCases[] = {
    {"2", 2},
    {"+2", 2},
    {"0x2", 2},
    {"0X2", 2},
    {"$2", 2},
    {"x2", 2},
    {"X2", 2},
    {"-2", -2},
    {"0002", 2},
    {"-0", 0},
    {"0x1f", 31},
    {"$Ff", 255},
    {"2147483647", 2147483647},
    {"-2147483648", kMin},
    {"0x7FFFFFFF", 2147483647},
    {"0x80000000", kMin},
    {"0xFFFFFFFF", -1},
    {"0x00000000FFFFFFFF", -1},
    {"-0x1", -1},
    {"-$2", -2},
    {"-0x80000000", kMin},
    {"2 days", std::nullopt},
    {"2.0", std::nullopt},
    {"0x", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"0x100000000", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"+-2", std::nullopt},
    {"--2", std::nullopt},
    {"- 2", std::nullopt},
    {"0xG", std::nullopt},
    {"00x2", std::nullopt},
    {"2e3", std::nullopt},
    {"two", std::nullopt},
};

TEST(ParseIniInteger, ReadsTheIntegerForms) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(std::string("text: '") + c.text + "'");
    EXPECT_EQ(ParseIniInteger(c.text), c.value);
  }
}

// Blanks before the sign are skipped, but a trailing one refuses the text; ReadNumber's own
// trimming is what lets a stored value with blanks after it read.
TEST(ParseIniInteger, LeadingBlanksOnlyBeforeTheSign) {
  EXPECT_EQ(ParseIniInteger("  -2"), -2);
  EXPECT_EQ(ParseIniInteger("\t2"), 2);
  EXPECT_EQ(ParseIniInteger("2 "), std::nullopt);
}

TEST_F(IniFileTest, ReadNumberTakesTheDefaultForAnythingElse) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(std::string("value: '") + c.text + "'");
    // Each value is stored with a blank on both sides, which the reader trims before parsing, so
    // the result is the table's own value or the default 7.
    const IniFile ini =
        WithFile(std::string("[bak_config]\r\ninterval= ") + c.text + " \r\n");
    EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 7), c.value.value_or(7));
  }
  // A missing key and a value that is not a number both give the default.
  const IniFile ini = WithFile("[bak_config]\r\nlastdate=2006-3-5\r\n");
  EXPECT_EQ(ini.ReadNumber("bak_config", "interval", 1), 1);
  EXPECT_EQ(ini.ReadNumber("bak_config", "lastdate", 1), 1);
}

// Found by fuzzing: after a file that ends in a lone CR, a new key or section
// was put on the same line as the last key, so neither could be read.
TEST_F(IniFileTest, KeyAddedAfterAFinalLoneCarriageReturnStartsALineOfItsOwn) {
  // Each file ends in a CR with no LF after it, and the writer must complete that ending before
  // adding lines. Example: [bak_config]\r becomes [bak_config]\r\n, then the key line follows.
  // With LF endings elsewhere the CR still gets its LF, but the new line ends in LF alone.
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* after;
  } cases[] = {
      {"into the last section", "[bak_config]\r\ninterval=2\r", "bak_config",
       "[bak_config]\r\ninterval=2\r\nlastdate=2024-3-5\r\n"},
      {"as a new section", "[bak_config]\r\ninterval=2\r", "bak_dir",
       "[bak_config]\r\ninterval=2\r\n[bak_dir]\r\nlastdate=2024-3-5\r\n"},
      {"line feeds elsewhere", "[bak_config]\ninterval=2\r", "bak_config",
       "[bak_config]\ninterval=2\r\nlastdate=2024-3-5\n"},
      {"after the header", "[bak_config]\r", "bak_config",
       "[bak_config]\r\nlastdate=2024-3-5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = WithFile(c.before);
    ASSERT_NO_THROW(ini.WriteText(c.section, "lastdate", "2024-3-5"));
    EXPECT_EQ(ini.ReadText(c.section, "lastdate", kDefault), "2024-3-5");
    // Only cases whose file held interval check that the old key still reads, showing that the new
    // line did not join it.
    if (std::string(c.before).find("interval") != std::string::npos) {
      EXPECT_EQ(ini.ReadText("bak_config", "interval", kDefault), "2");
    }
    ExpectFile(Path(), c.after);
  }
}

}  // namespace
}  // namespace bv
