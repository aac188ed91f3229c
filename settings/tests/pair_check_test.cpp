/*
 * Checks FirstPairProblem and MissingTargets against a fake system that knows a fixed set of
 * folders and refuses any text holding "ø" as not storable in jdbak.ini. FirstPairProblem returns
 * an empty string when the pairs may be saved, otherwise one message naming the first bad pair by
 * its 1-based number, both its paths and the reason. MissingTargets lists the targets that do not
 * exist yet.
 */
#include "settings/pair_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/text.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// An absolute path on this platform from a path written with "/".
std::string Abs(std::string_view relative) {
  // Abs("docs") gives "/docs" on POSIX and "C:\docs" on Windows; the case of a root's mirror uses
  // Abs("") as the root.
  return (kPathSeparator == '/' ? "/" : "C:\\") + test::NativePath(relative);
}

class PairCheckTest : public testing::Test {
 protected:
  // The first lambda answers whether a folder exists by exact string lookup in existing_, so a
  // path with a trailing separator counts as missing. The second refuses any text with "ø". Both
  // read the fixture when called, so folders inserted before a check are seen.
  PairCheckSystem System() {
    return {[this](const std::string& folder) { return existing_.count(folder) > 0; },
            [](const std::string& text) { return text.find("ø") == std::string::npos; }};
  }
  // Each entry lets a case reach a later check: "x/backup" and "backup/docs/docs" exist so they
  // pass as sources, and "docs/inner" exists for the cases where it is the source.
  std::set<std::string> existing_{
      Abs("docs"),    Abs("alice/docs"), Abs("bob/docs"),         Abs("photos"),
      Abs("backup"),  Abs("docs/inner"), Abs("backup/docs/docs"), Abs(""),
      Abs("x/backup")};
};

TEST_F(PairCheckTest, EachRefusalNamesThePairAndItsReason) {
  // The mirror folder is the target joined with the source's last name: docs into backup mirrors
  // to backup/docs. For source backup/docs/docs that mirror is backup/docs, which holds the
  // source. A root has no last name, so its mirror is the target itself; in the root case pair 1
  // mirrors to Abs("backup"), and x/backup into the root also mirrors to Abs("backup"), so pair 2
  // is refused.
  const struct {
    const char* what;
    std::vector<FolderPair> pairs;
    std::string message;  // empty: saved
  } cases[] = {
      {"good pairs", {{Abs("docs"), Abs("backup")}, {Abs("photos"), Abs("backup")}}, ""},
      {"missing target is no refusal", {{Abs("docs"), Abs("new/place")}}, ""},
      {"empty source",
       {{"", Abs("backup")}},
       "第1对目录( -> " + Abs("backup") + "):源目录为空"},
      {"empty target",
       {{Abs("docs"), ""}},
       "第1对目录(" + Abs("docs") + " -> ):目标目录为空"},
      {"relative source",
       {{Abs("docs"), Abs("backup")}, {"docs", Abs("backup")}},
       "第2对目录(docs -> " + Abs("backup") + "):[docs]不是完整路径,请从盘符写起"},
      {"relative target",
       {{Abs("docs"), "backup"}},
       "第1对目录(" + Abs("docs") + " -> backup):[backup]不是完整路径,请从盘符写起"},
      {"missing source",
       {{Abs("gone"), Abs("backup")}},
       "第1对目录(" + Abs("gone") + " -> " + Abs("backup") + "):源目录不存在"},
      // The service passes over a target inside its source.
      {"target inside its source", {{Abs("docs"), Abs("docs/inner")}}, ""},
      {"target is its source",
       {{Abs("docs"), Abs("docs") + kPathSeparator}},
       "第1对目录(" + Abs("docs") + " -> " + Abs("docs") + kPathSeparator +
           "):目标目录就是源目录"},
      {"target is the source's parent",
       {{Abs("docs/inner"), Abs("docs")}},
       "第1对目录(" + Abs("docs/inner") + " -> " + Abs("docs") + "):备份目录[" +
           Abs("docs/inner") + "]就是源目录本身"},
      {"mirror folder holds the source",
       {{Abs("backup/docs/docs"), Abs("backup")}},
       "第1对目录(" + Abs("backup/docs/docs") + " -> " + Abs("backup") + "):备份目录[" +
           Abs("backup/docs") + "]包含源目录"},
      {"a root's mirror is its target, without the separator",
       {{Abs(""), Abs("backup")}, {Abs("x/backup"), Abs("")}},
       "第2对目录(" + Abs("x/backup") + " -> " + Abs("") + "):与第1对备份到同一目录[" +
           Abs("backup") + "]"},
      {"one mirror folder for two pairs",
       {{Abs("alice/docs"), Abs("backup")}, {Abs("bob/docs"), Abs("backup")}},
       "第2对目录(" + Abs("bob/docs") + " -> " + Abs("backup") +
           "):与第1对备份到同一目录[" + Abs("backup/docs") + "]"},
      {"a name the file cannot hold",
       {{Abs("docs"), Abs("bøx")}},
       "第1对目录(" + Abs("docs") + " -> " + Abs("bøx") + "):目录名[" + Abs("bøx") +
           "]含有jdbak.ini的编码不能保存的字符"},
  };
  // The label is printed with any failing case, as every case shares one test.
  for (const auto& c : cases) {
    EXPECT_EQ(FirstPairProblem(c.pairs, System()), c.message) << c.what;
  }
}

// docs into backup keeps its versions at backup/docs.versions, which is exactly the mirror of
// x/docs.versions into backup. Whichever pair comes second is refused, and the message's wording
// depends on which of the two comes first.
TEST_F(PairCheckTest, AMirrorFolderThatIsAnotherPairsVersionsFolderIsRefused) {
  // Inserted so the source exists and the check goes on past "source missing".
  existing_.insert(Abs("x/docs.versions"));
  const std::vector<FolderPair> pairs{{Abs("docs"), Abs("backup")},
                                      {Abs("x/docs.versions"), Abs("backup")}};
  const std::string versions = Abs("backup/docs.versions");
  EXPECT_EQ(FirstPairProblem(pairs, System()),
            "第2对目录(" + Abs("x/docs.versions") + " -> " + Abs("backup") +
                "):备份目录[" + versions + "]位于第1对的版本目录[" + versions + "]内");
  // Listed the other way round, the later pair is the one named.
  const std::vector<FolderPair> swapped{pairs[1], pairs[0]};
  EXPECT_EQ(FirstPairProblem(swapped, System()),
            "第2对目录(" + Abs("docs") + " -> " + Abs("backup") + "):版本目录[" +
                versions + "]含有第1对的备份目录[" + versions + "]");
}

// backup exists and is left out; new appears for pairs 1 and 4 but is listed once, in the order of
// its first appearance.
TEST_F(PairCheckTest, MissingTargetsOnceEachInPairOrder) {
  const std::vector<FolderPair> pairs{{Abs("docs"), Abs("new")},
                                      {Abs("photos"), Abs("backup")},
                                      {Abs("alice/docs"), Abs("other")},
                                      {Abs("bob/docs"), Abs("new")}};
  EXPECT_EQ(MissingTargets(pairs, System()),
            (std::vector<std::string>{Abs("new"), Abs("other")}));
}

}  // namespace
}  // namespace bv
