/*
 * Tests two things: how IsLinkEntry classifies a directory entry as a link from its attributes and
 * reparse tag, and how OpenBeneath opens or creates a name inside a folder that is already held
 * open. The fixture builds a temporary tree with "held" and a sibling "elsewhere" folder, opens
 * "held" by path and records its final path. Its Open helper passes both to OpenBeneath with read
 * and write access. The tests check successful opens and creates, the refusals and their errors,
 * and that a link placed inside the held folder is never followed.
 */
#include "platform/win32_file.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <winternl.h>

#include <string>

#include "platform/win32_security.h"
#include "platform/win32_text.h"
#include "tests/test_support.h"
#include "tests/test_support_win32.h"

namespace bv {
namespace {

using test::TempDir;

// Table-driven: each row gives the attributes and tag of one entry and whether it must count as a
// link.
TEST(IsLinkEntry, TellsLinksFromFilesAFilterStores) {
  const struct {
    DWORD attributes;
    DWORD tag;
    bool link;
  } rows[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, false},
      {FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
       IO_REPARSE_TAG_MOUNT_POINT, true},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK,
       true},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      // A Unix socket or a link made by WSL: other places under other names.
      {FILE_ATTRIBUTE_REPARSE_POINT, 0xA000001D, true},
      // Wine's Unix link to a folder carries no tag.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
      // Deduplicated and cloud files are the files themselves.
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A /* cloud */, false},
      // A tag without the attribute means nothing.
      {FILE_ATTRIBUTE_NORMAL, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const auto& row : rows) {
    // The attributes and tag are printed in hex so that a failing row can be identified.
    EXPECT_EQ(IsLinkEntry(row.attributes, row.tag), row.link)
        << std::hex << row.attributes << " " << row.tag;
  }
}

class OpenBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "elsewhere" lies outside the held folder; the link tests point at it, and its secret.txt
    // must come out unchanged.
    test::MakeFolders(dir_ / "held/sub");
    test::MakeFolders(dir_ / "elsewhere");
    test::WriteFileBytes(dir_ / "held/a.txt", "a");
    test::WriteFileBytes(dir_ / "elsewhere/secret.txt", "secret");
    // An ASSERT in SetUp ends the test when the held folder cannot be opened, so no test body runs
    // without a valid held_.
    ASSERT_EQ(OpenFolderByPath(Win32Path(dir_ / "held"), 0, held_), ERROR_SUCCESS);
    // The resolved path of the open handle, not the path it was opened by; the test at the end
    // passes FinalPath in the same way.
    held_path_ = FinalPath(held_.get());
    ASSERT_FALSE(held_path_.empty());
  }

  // Every call asks for both read and write access, so each success also shows that the held
  // folder allows writing.
  DWORD Open(const char* name, ULONG disposition, ULONG options, Handle& opened,
             SECURITY_ATTRIBUTES* security = nullptr) {
    return OpenBeneath(held_.get(), held_path_, Utf16(name), GENERIC_READ | GENERIC_WRITE,
                       disposition, options, security, opened);
  }

  TempDir dir_;
  Handle held_;
  std::wstring held_path_;
};

TEST_F(OpenBeneathTest, OpensAndMakesEntriesOfTheHeldFolder) {
  Handle opened;
  EXPECT_EQ(Open("a.txt", FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened), ERROR_SUCCESS);
  char byte = 0;
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(opened.get(), &byte, 1, &n, nullptr));
  EXPECT_EQ(byte, 'a');
  // Names are matched without regard to case: "A.TXT" finds a.txt.
  EXPECT_EQ(Open("A.TXT", FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened), ERROR_SUCCESS);
  EXPECT_EQ(Open("sub", FILE_OPEN, FILE_DIRECTORY_FILE, opened), ERROR_SUCCESS);
  EXPECT_EQ(Open("new.txt", FILE_CREATE, FILE_NON_DIRECTORY_FILE, opened), ERROR_SUCCESS);
  opened.Close();
  // FILE_CREATE made a new, empty file inside the held folder on disk.
  EXPECT_TRUE(test::ReadFileBytes(dir_ / "held/new.txt").empty());
  // Each refused row must return its own error and leave opened invalid. A file opened as a folder
  // gives ERROR_DIRECTORY, but a folder opened as a file gives ERROR_ACCESS_DENIED.
  const struct {
    const char* name;
    ULONG disposition;
    ULONG options;
    DWORD error;
  } refused[] = {
      {"missing.txt", FILE_OPEN, FILE_NON_DIRECTORY_FILE, ERROR_FILE_NOT_FOUND},
      {"a.txt", FILE_CREATE, FILE_NON_DIRECTORY_FILE, ERROR_ALREADY_EXISTS},
      {"a.txt", FILE_OPEN, FILE_DIRECTORY_FILE, ERROR_DIRECTORY},
      {"sub", FILE_OPEN, FILE_NON_DIRECTORY_FILE, ERROR_ACCESS_DENIED},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(Open(row.name, row.disposition, row.options, opened), row.error)
        << row.name;
    EXPECT_FALSE(opened.valid()) << row.name;
  }
}

// Every kind of link Wine can hold, to a folder and to a file, in the held
// folder: none is entered, read or written through.
TEST_F(OpenBeneathTest, NeverGoesThroughALink) {
  // The rows cover absolute and relative targets, both to a folder and to a file outside the held
  // folder.
  const struct {
    const char* link;
    std::string points_to;
    ULONG options;
  } rows[] = {
      {"folder-link", dir_ / "elsewhere", FILE_DIRECTORY_FILE},
      {"relative-folder-link", "../elsewhere", FILE_DIRECTORY_FILE},
      {"file-link", dir_ / "elsewhere/secret.txt", FILE_NON_DIRECTORY_FILE},
      {"relative-file-link", "../elsewhere/secret.txt", FILE_NON_DIRECTORY_FILE},
  };
  for (const auto& row : rows) {
    // GTEST_SKIP returns from the test body, so one failed link skips the whole test.
    if (!test::MakeUnixLink(dir_ / ("held/" + std::string(row.link)), row.points_to))
      GTEST_SKIP() << "no links can be made here";
    Handle opened;
    // Opening an existing link reports kLinkError rather than reaching the target.
    EXPECT_EQ(Open(row.link, FILE_OPEN, row.options, opened), kLinkError) << row.link;
    EXPECT_FALSE(opened.valid());
    // The link entry itself occupies the name, so creating that name is refused.
    EXPECT_EQ(Open(row.link, FILE_CREATE, row.options, opened), ERROR_ALREADY_EXISTS)
        << row.link;
    EXPECT_FALSE(opened.valid());
    // What could write before the handle is looked at is not offered.
    EXPECT_EQ(Open(row.link, FILE_OVERWRITE_IF, row.options, opened),
              ERROR_INVALID_PARAMETER)
        << row.link;
  }
  // Nothing wrote through any link: the target file still holds its original bytes.
  EXPECT_EQ(test::ReadFileBytes(dir_ / "elsewhere/secret.txt"), "secret");
}

// The refusal applies only to links beneath the held folder. The held folder may itself be opened
// through a link, and OpenBeneath is then given its resolved path.
TEST_F(OpenBeneathTest, FolderHeldByPathMayItselfBeReachedThroughALink) {
  if (!test::MakeUnixLink(dir_ / "held-link", dir_ / "held"))
    GTEST_SKIP() << "no links can be made here";
  Handle held;
  ASSERT_EQ(OpenFolderByPath(Win32Path(dir_ / "held-link"), 0, held), ERROR_SUCCESS);
  Handle opened;
  EXPECT_EQ(OpenBeneath(held.get(), FinalPath(held.get()), L"a.txt", GENERIC_READ,
                        FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, opened),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace bv
