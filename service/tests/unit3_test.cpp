/*
 * Unit tests for the service module's fixed texts and for TZelmDataBackup. The texts are checked
 * as a shared product prefix plus a contact note. The module is driven through its create,
 * install, start and timer handlers, against a fake environment rooted in a temporary folder.
 * Description writes go to a callback that records each name and text, and that can be told to
 * throw.
 */
#include "service/Unit3.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "service/log/activity_log.h"
#include "service/product_version.h"
#include "tests/test_support.h"

namespace bv {
namespace {

using Write = std::pair<std::string, std::string>;

TEST(Unit3Texts, AreComposedOfVersionContactNoteAndEnding) {
  const std::string product = std::string("Nobrel单机版 V") + kProductVersionNumber;
  EXPECT_EQ(StartLineText(), product + " tel 5550199. 服务启动!");
  EXPECT_EQ(InstallDescriptionText(), product + "！ tel 5550199.");
  EXPECT_EQ(StartDescriptionText(), product + " tel 5550199.");
}

TEST(Unit3Texts, VersionIsTheBuildsDottedNumber) {
  const std::string version = kProductVersionNumber;
  ASSERT_FALSE(version.empty());
  EXPECT_NE(version.front(), '.');
  EXPECT_NE(version.back(), '.');
  EXPECT_EQ(version.find(".."), std::string::npos) << version;
  // Together these checks accept forms like "3.1.4" and reject "", ".3", "3." and "3..1".
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

TEST(Unit3Texts, ContactNoteIsElevenAsciiCharacters) {
  const std::string text = StartDescriptionText();
  const std::string version = std::string("V") + kProductVersionNumber + " ";
  // The note is everything after "V<version> ". In the start description that is the contact text
  // up to and including its closing period, which the size check counts.
  const std::string note = text.substr(text.find(version) + version.size());
  ASSERT_EQ(note.size(), 12u) << note;
  EXPECT_EQ(note.back(), '.');
  for (char c : note) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << note;
}

TEST(Unit3Texts, InstallDescriptionHasFullWidthExclamationAfterVersion) {
  const std::string install = InstallDescriptionText();
  const std::string start = StartDescriptionText();
  const std::string version = start.substr(0, start.find(" tel"));
  EXPECT_EQ(install.substr(0, version.size()), version);
  // The two descriptions differ in length by the byte size of the full-width mark, which is three
  // bytes in UTF-8. This slice therefore takes exactly the mark placed right after the version.
  EXPECT_EQ(install.substr(version.size(), install.size() - start.size()), "！");
}

class Unit3Test : public ::testing::Test {
 protected:
  // Members are built in declaration order: folder_ before env_ (which takes its path), env_
  // before scoped_, and writes_ and fail_writes_ before module_. The callback therefore never
  // reaches an unbuilt member, and module_ is destroyed first.
  Unit3Test()
      : env_(folder_.path()),
        scoped_(env_),
        module_([this](const std::string& name, const std::string& text) {
          writes_.emplace_back(name, text);
          // The write is recorded before the throw, so a failing write still shows in writes_.
          if (fail_writes_)
            throw std::runtime_error("Failed to set data for 'Description'");
        }) {}

  test::TempDir folder_;
  test::FakeEnv env_;
  ScopedEnv scoped_;
  std::vector<Write> writes_;
  bool fail_writes_ = false;
  TZelmDataBackup module_;
};

TEST_F(Unit3Test, ServiceCreateSetsLogDateToTodayInShortDateFormat) {
  env_.SetFormats({"dd.MM.yyyy", "HH:mm:ss", ":"});
  // One second before midnight the date must still read as 4 July: "dd.MM.yyyy" gives
  // "04.07.2023".
  env_.SetNow({2023, 7, 4, 23, 59, 58, 0});
  module_.ServiceCreate();
  EXPECT_EQ(LogDate(), "04.07.2023");
}

TEST_F(Unit3Test, ServiceCreateOpensJdbakIniBesideTheProgram) {
  module_.ServiceCreate();
  EXPECT_EQ(module_.ConfigFile().path(), folder_.path() + "jdbak.ini");
  EXPECT_FALSE(test::ReadFileBytes(folder_.path() + "jdbak.ini").size());
}

TEST_F(Unit3Test, ServiceCreateWritesTheStartLineToTodaysLog) {
  env_.SetNow({2024, 3, 5, 9, 8, 7, 0});
  module_.ServiceCreate();
  const std::string log =
      test::FromStoredText(test::ReadFileBytes(folder_ / "Log/2024-3-5.log"));
  // The log file name and the stamp use an unpadded month, day and hour but a padded minute and
  // second, and the line ends with CRLF.
  EXPECT_EQ(log, "[2024-3-5 9:08:07] " + StartLineText() + "\r\n");
}

TEST_F(Unit3Test, EachDescriptionWriterWritesItsTextForTheService) {
  module_.ServiceAfterInstall();
  module_.ServiceStart();
  EXPECT_EQ(writes_, (std::vector<Write>{{"ZelmDataBackup", InstallDescriptionText()},
                                         {"ZelmDataBackup", StartDescriptionText()}}));
}

TEST_F(Unit3Test, DescriptionWritersPassAFailureOn) {
  fail_writes_ = true;
  EXPECT_THROW(module_.ServiceAfterInstall(), std::runtime_error);
  EXPECT_THROW(module_.ServiceStart(), std::runtime_error);
}

TEST_F(Unit3Test, Timer1TimerNeedsServiceCreateFirst) {
  // Before ServiceCreate the timer handler throws std::logic_error; after it, the handler runs
  // without throwing.
  EXPECT_THROW(module_.Timer1Timer(), std::logic_error);
  module_.ServiceCreate();
  EXPECT_NO_THROW(module_.Timer1Timer());
}

}  // namespace
}  // namespace bv
