// Copying a file to a place that must still be free.
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

namespace fs = std::filesystem;

TEST(CopyFileNew, CopiesBytesAndModeButNeverReplacesOrFollowsWhatIsThere) {
  TempDir t;
  write_text(t / "src", std::string("a\0b", 3));
  ::chmod((t / "src").c_str(), 0640);
  fs::create_directories(t / "to");

  ASSERT_TRUE(copy_file_new(t / "src", t / "to/new").ok());
  EXPECT_EQ(read_text(t / "to/new"), std::string("a\0b", 3));
  EXPECT_EQ(fs::status(t / "to/new").permissions(), fs::perms(0640));

  write_text(t / "to/old", "mine");
  EXPECT_EQ(copy_file_new(t / "src", t / "to/old").error(), "File exists (os error 17)");
  EXPECT_EQ(read_text(t / "to/old"), "mine");

  fs::create_symlink(t / "elsewhere", t / "to/link");
  EXPECT_EQ(copy_file_new(t / "src", t / "to/link").error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(t / "elsewhere"));

  EXPECT_FALSE(copy_file_new(t / "missing", t / "to/x").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "to/x")));
  // Only the three names made above: no temporary copy stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "to"), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace ulmaro::testing
