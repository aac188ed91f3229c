// Every path-taking call of the platform layer takes paths past PATH_MAX.
#include "platform/long_path_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// Makes folders of 200-byte names below root until the path has at least
// length bytes; returns it with a trailing separator.
std::string MakeDeepFolder(const std::string& root, std::size_t length) {
  std::string path = root;
  const std::string name(200, 'n');
  while (path.size() < length) {
    path += name;
    // CreateFolder makes one level only, so each name is made before the next is appended; a
    // failure reports the length reached.
    EXPECT_TRUE(CreateFolder(path)) << path.size() << ": " << LastSystemErrorText();
    path += '/';
  }
  return path;
}

TEST(LongPathPosix, ShortPathsAreHandedOverWhole) {
  const std::string path = "/tmp/a/b";
  const PathAt at(path);
  EXPECT_TRUE(at.ok());
  EXPECT_EQ(at.dir(), AT_FDCWD);
  // The kernel takes this path whole, so name() must point into path's own buffer.
  EXPECT_EQ(at.name(), path.c_str());
}

TEST(LongPathPosix, EveryCallTakesAPathPastTheLimit) {
  test::TempDir dir;
  // Each round adds 201 bytes, so 5000 bytes need some two dozen folders, well past PATH_MAX, and
  // PathAt must walk them folder by folder.
  const std::string deep = MakeDeepFolder(dir.path(), 5000);
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_FALSE(FileExists(deep));

  const std::string source = dir / "source.txt";
  test::WriteFileBytes(source, "long");
  test::SetFileTimeLocal(source, 2022, 3, 4, 5, 6, 8);
  const std::string copy = deep + "copy.txt";
  EXPECT_EQ(CopyToNewFile(source, copy), NewCopy::kDone);
  // A second copy to the same name must not overwrite the first.
  EXPECT_EQ(CopyToNewFile(source, copy), NewCopy::kTargetExists);
  EXPECT_TRUE(FileExists(copy));
  EXPECT_EQ(ReadFileStamp(copy), ReadFileStamp(source));

  const std::string back = dir / "back.txt";
  EXPECT_EQ(CopyToNewFile(copy, back), NewCopy::kDone);
  EXPECT_EQ(test::ReadFileBytes(back), "long");

  const std::string renamed = deep + "renamed.txt";
  RenameOver(copy, renamed);
  std::vector<std::string> names;
  EXPECT_TRUE(ListFolder(deep, [&](const FolderEntry& entry) {
    // Skips every name starting with a dot, such as . and .., leaving only the file the test made.
    if (entry.name[0] != '.') names.push_back(entry.name);
  }));
  EXPECT_EQ(names, std::vector<std::string>{"renamed.txt"});

  const OpenFolder open(deep);
  EXPECT_EQ(open.FileStamp("renamed.txt"), ReadFileStamp(source));
  EXPECT_TRUE(RemoveFile(renamed));
  EXPECT_FALSE(FileExists(renamed));
  EXPECT_FALSE(RemoveFile(renamed));
}

TEST(LongPathPosix, AMissingFolderOnTheWayIsReported) {
  test::TempDir dir;
  const std::string deep = MakeDeepFolder(dir.path(), 5000);
  // The same depth below a folder that was never made, so the first openat of the walk fails with
  // ENOENT.
  const std::string missing = dir / "gone/" + deep.substr(dir.path().size());
  const PathAt at(missing + "x");
  EXPECT_FALSE(at.ok());
  // PathAt must pass on the errno of the failed openat, not one left by closing its descriptors.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(DirectoryExists(missing));
  EXPECT_FALSE(ListFolder(missing, [](const FolderEntry&) {}));
  EXPECT_EQ(LastSystemErrorText(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace bv
