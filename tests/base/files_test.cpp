#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Every hidden sibling a writer of `name` may have left in the folder.
std::vector<std::string> temp_siblings(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("." + name + ".tmp")) out.push_back(e.path().filename());
  return out;
}

// Sets the process's umask for one scope.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
};

}  // namespace

TEST(AtomicWrite, ModesOfNewAndExistingFiles) {
  TempDir t;
  ScopedUmask umask(022);
  struct {
    const char* name;
    std::optional<mode_t> before;  // absent: no file yet
    FileAccess access;
    mode_t after;
  } cases[] = {
      {"new-shared", std::nullopt, FileAccess::KeepMode, 0644},
      {"new-private", std::nullopt, FileAccess::OwnerOnly, 0600},
      {"kept-open", 0644, FileAccess::KeepMode, 0644},
      {"kept-narrow", 0640, FileAccess::KeepMode, 0640},
      {"secret-in-open-file", 0644, FileAccess::OwnerOnly, 0600},
      {"secret-in-group-file", 0660, FileAccess::OwnerOnly, 0600},
  };
  for (const auto& c : cases) {
    fs::path file = t / c.name;
    if (c.before) {
      write_text(file, "old contents that are longer than the new ones");
      ::chmod(file.c_str(), *c.before);
    }
    auto w = write_file_atomic(file, "new", c.access);
    ASSERT_TRUE(w) << c.name << ": " << w.error();
    EXPECT_EQ(read_text(file), "new") << c.name;
    EXPECT_EQ(mode_of(file), c.after) << c.name;
    EXPECT_EQ(temp_siblings(t.path, c.name), std::vector<std::string>{}) << c.name;
  }
}

TEST(AtomicWrite, ReplacesTheFileNotTheLinkToIt) {
  TempDir t;
  write_text(t / "real/settings.json", "old");
  ::chmod((t / "real/settings.json").c_str(), 0640);
  fs::create_symlink(t / "real/settings.json", t / "settings.json");
  ASSERT_TRUE(write_file_atomic(t / "settings.json", "new", FileAccess::KeepMode));
  EXPECT_TRUE(fs::is_symlink(t / "settings.json"));
  EXPECT_EQ(read_text(t / "real/settings.json"), "new");
  EXPECT_EQ(mode_of(t / "real/settings.json"), 0640u);
  EXPECT_EQ(temp_siblings(t / "real", "settings.json"), std::vector<std::string>{});
  EXPECT_EQ(temp_siblings(t.path, "settings.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoSibling) {
  TempDir t;
  fs::create_directories(t / "dir.json/inner");
  AtomicWriteFailure failed;
  auto w = write_file_atomic(t / "dir.json", "x", FileAccess::OwnerOnly, &failed);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(failed.at_rename);
  EXPECT_EQ(failed.temp.parent_path(), t.path);
  EXPECT_FALSE(fs::exists(failed.temp));
  EXPECT_TRUE(fs::is_directory(t / "dir.json/inner"));

  failed = {};
  w = write_file_atomic(t / "missing/x.json", "x", FileAccess::KeepMode, &failed);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(failed.at_rename);
  EXPECT_FALSE(fs::exists(t / "missing"));
  EXPECT_EQ(temp_siblings(t.path, "dir.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, ReadOnlyFileIsRefusedForOthersThanRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir t;
  write_text(t / "kept.json", "old");
  ::chmod((t / "kept.json").c_str(), 0444);
  auto w = write_file_atomic(t / "kept.json", "new", FileAccess::KeepMode);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_text(t / "kept.json"), "old");
  EXPECT_EQ(temp_siblings(t.path, "kept.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, KeepsTheOwnerOfAFileRootRewrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir t;
  write_text(t / "user.json", "old");
  ASSERT_EQ(::chown((t / "user.json").c_str(), 65534, 65534), 0);
  ::chmod((t / "user.json").c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(t / "user.json", "new", FileAccess::OwnerOnly));
  struct stat st {};
  ::stat((t / "user.json").c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(t / "user.json"), "new");
}

TEST(AtomicWrite, RemovesSiblingsOfDeadWritersOnlyAndNeverAnotherFilesOrALiveOnes) {
  TempDir t;
  write_text(t / "x.json", "old");
  const std::string dead = ".x.json.tmp-0123456789ab", live = ".x.json.tmp-abcdef012345";
  const std::vector<std::string> others = {".x.json.tmp-0123456789abc", ".x.json.tmp-0123456789AB",
                                           ".x.json.tmp", ".y.json.tmp-0123456789ab",
                                           "x.json.tmp-0123456789ab"};
  write_text(t / dead, "cut");
  write_text(t / live, "being written");
  for (const auto& o : others) write_text(t / o, "");
  // A writer still at work holds its sibling locked.
  int fd = ::open((t / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(write_file_atomic(t / "x.json", "new", FileAccess::KeepMode));
  EXPECT_EQ(read_text(t / "x.json"), "new");
  EXPECT_FALSE(fs::exists(t / dead));
  EXPECT_TRUE(fs::exists(t / live));
  for (const auto& o : others) EXPECT_TRUE(fs::exists(t / o)) << o;
  ::close(fd);
}

TEST(FileLockTest, HeldAgainstOtherProcessesUntilReleased) {
  TempDir t;
  fs::path file = t / "edit.lock";
  auto try_lock = [&] { return run({"/usr/bin/flock", "--nonblock", file.string(), "true"}).status; };
  {
    auto lock = lock_file(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(try_lock(), 1);
    FileLock moved = std::move(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(try_lock(), 1);
  }
  EXPECT_EQ(try_lock(), 0);
  EXPECT_EQ(lock_file(t / "missing/edit.lock").error(), "No such file or directory (os error 2)");
}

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
