#include "platform/text.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bv {
namespace {

TEST(ExtractFolder, KeepsTheTrailingSeparator) {
  EXPECT_EQ(ExtractFolder(test::NativePath("/a/b/prog")), test::NativePath("/a/b/"));
  EXPECT_EQ(ExtractFolder("prog"), "");
  EXPECT_EQ(ExtractFolder(""), "");
}

}  // namespace
}  // namespace bv
