/*
 * Tests the host helpers: base64 encoding with padding, reading a file into base64 under a byte
 * limit, and writing a file after expanding a leading "~/". Failures come back as text that names
 * the failing step and carries the system's message.
 */
#include "app/host_utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/sys.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

TEST(Base64, EncodesWithPadding) {
  // One input byte gives two '=' and two bytes give one. The high-byte cases make sure the '/' and
  // '+' characters of the alphabet appear.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xff\xfe\xfd", "//79"},
               {"\xfb\xff", "+/8="}};
  for (auto c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

TEST(ReadFileBase64, ReadsUpToTheLimitInclusive) {
  TempDir t;
  // 16u << 20 is 16777216 bytes. The call at 33 passes no limit and succeeds, so the default limit
  // includes this size. The i * 7 + (i >> 12) pattern varies the bytes, so a chunk put in the
  // wrong place would change the encoding.
  std::string data(16u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
  write_text(t / "exact", data);
  auto r = read_file_base64((t / "exact").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, base64_encode(data));

  write_text(t / "over", data + "x");
  // One byte more gives 16777217, which the error reports as the size.
  EXPECT_EQ(read_file_base64((t / "over").string()).error(), "file too large: 16777217 bytes");

  write_text(t / "empty", "");
  EXPECT_EQ(read_file_base64((t / "empty").string()).value(), "");
}

TEST(ReadFileBase64, EndlessFileStopsAtTheLimit) {
  // /dev/zero never ends, so the read stops one byte past the 1024 limit and reports 1025 as the
  // size.
  auto r = read_file_base64("/dev/zero", 1024);
  EXPECT_EQ(r.error(), "file too large: 1025 bytes");
}

TEST(ReadFileBase64, AFifoGivesWhatItHoldsWithoutWaitingForAWriter) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // No writer ever opens this FIFO, yet the read returns empty instead of blocking on the open.
  EXPECT_EQ(read_file_base64((t / "fifo").string(), 1024).value(), "");
}

TEST(ReadFileBase64, ReportsSystemErrors) {
  TempDir t;
  // A missing path fails at stat. A directory passes stat and fails only at the read, so the
  // prefix tells the two cases apart.
  EXPECT_EQ(read_file_base64((t / "missing").string()).error(),
            "stat failed: No such file or directory (os error 2)");
  EXPECT_EQ(read_file_base64(t.path.string()).error(), "read failed: Is a directory (os error 21)");
}

TEST(WriteFile, ExpandsOnlyALeadingTildeSlash) {
  TempHome t;
  auto r = write_file("~/notes/a.txt", "héllo");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (t / "notes/a.txt").string());
  EXPECT_EQ(read_text(t / "notes/a.txt"), "héllo");

  // Replaces the old contents completely.
  ASSERT_TRUE(write_file(*r, "x").ok());
  EXPECT_EQ(read_text(t / "notes/a.txt"), "x");

  auto rel = t / "cwd";
  std::filesystem::create_directories(rel);
  auto old = std::filesystem::current_path();
  // The working directory is restored before any ASSERT can return, so a failure cannot leave
  // later tests in rel.
  std::filesystem::current_path(rel);
  // "~user/" is not "~/", so it stays a relative path. It is returned unchanged and resolved
  // against the working directory.
  auto r2 = write_file("~user/a.txt", "y");
  std::filesystem::current_path(old);
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(*r2, "~user/a.txt");
  EXPECT_EQ(read_text(rel / "~user/a.txt"), "y");
}

TEST(WriteFile, ReportsWhatFailed) {
  TempDir t;
  write_text(t / "file", "");
  // A regular file in the middle of the path makes the folder creation fail. rfind(..., 0) == 0
  // checks only the prefix, because the system text follows it.
  EXPECT_EQ(write_file((t / "file/sub/a.txt").string(), "x").error().rfind("创建目录失败: ", 0), 0u);
  // The trailing slash names the directory itself, so the write fails with EISDIR.
  EXPECT_EQ(write_file(t.path.string() + "/", "x").error(), "写入失败: Is a directory (os error 21)");
}
