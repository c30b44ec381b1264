/*
 * Tests the low-level file helpers: bounded reads that refuse anything that could block, atomic
 * replacement through hidden ".name.tmp" siblings, advisory locks, copies that never replace what
 * exists, walking into folders without following links, and creating uniquely named files. Reads
 * and copies that might hang run in a forked child under a timeout, so a blocking call fails a
 * test instead of stalling the suite. Atomic writes are checked for the final mode, for how
 * FinalLink treats a link at the target, and for leaving no sibling behind, including after
 * failures. A hook set with set_final_step_hook_for_tests lets one test change the target just
 * before the rename.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  // st starts zeroed, so a failed stat gives mode 0. The 07777 mask keeps the permission and
  // setuid, setgid and sticky bits.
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

// Runs `read` in a child process and gives its result, or nothing when it had not finished within
// a few seconds (the child is then killed): a read that blocks fails the test instead of hanging it.
std::optional<FileBytes> read_in_child(const std::function<FileBytes()>& read) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    FileBytes r = read();
    // err, the missing flag and the error text each take one line. The bytes go last because they
    // may themselves hold newlines.
    std::string line =
        std::to_string(r.err) + "\n" + std::to_string(r.missing) + "\n" + r.error + "\n" + r.bytes;
    (void)write_all(pipe_fds[1], line);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closed its write end above, so this read sees EOF once the child has exited.
  Fd from_child(pipe_fds[0]);
  int status = 0;
  // Up to 500 polls of 10 ms each, about five seconds in all.
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
  // If the child is still running after the wait, it is killed and reaped so no zombie stays
  // behind.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(from_child.get(), buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  FileBytes r;
  std::istringstream in(text);
  std::string err, missing;
  std::getline(in, err);
  std::getline(in, missing);
  std::getline(in, r.error);
  r.err = std::stoi(err);
  r.missing = missing == "1";
  // Everything after the third line is the raw bytes.
  r.bytes.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// Sets the process's umask for one scope.
struct ScopedUmask {
  mode_t old;
  // umask returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
};

}  // namespace

TEST(ReadFile, AtMostTheLimitOfARegularFileAndNothingThatCouldBlock) {
  TempDir t;
  write_text(t / "small", "hello");
  // With the limit of 16 used below, 16 bytes are read and 17 fail with EFBIG.
  write_text(t / "at-limit", std::string(16, 'x'));
  write_text(t / "past-limit", std::string(17, 'x'));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_directories(t / "dir");
  fs::create_symlink(t / "small", t / "link");
  fs::create_symlink("/dev/zero", t / "zero");
  fs::create_symlink(t / "fifo", t / "fifo-link");
  struct {
    const char* name;
    fs::path path;
    FinalLink link;
    int err;  // 0: read whole
    std::string error;
    std::string bytes;
  } cases[] = {
      {"small file", t / "small", FinalLink::Follow, 0, "", "hello"},
      {"exactly the limit", t / "at-limit", FinalLink::Follow, 0, "", std::string(16, 'x')},
      {"one byte past it", t / "past-limit", FinalLink::Follow, EFBIG, "file larger than 16 bytes", ""},
      {"a FIFO", t / "fifo", FinalLink::Follow, EINVAL, "not a regular file", ""},
      {"a link to a FIFO", t / "fifo-link", FinalLink::Follow, EINVAL, "not a regular file", ""},
      {"a device that never ends", t / "zero", FinalLink::Follow, EINVAL, "not a regular file", ""},
      {"a folder", t / "dir", FinalLink::Follow, EISDIR, "Is a directory (os error 21)", ""},
      {"a link followed", t / "link", FinalLink::Follow, 0, "", "hello"},
      {"a link refused", t / "link", FinalLink::Never, ELOOP,
       "Too many levels of symbolic links (os error 40)", ""},
      {"missing", t / "none", FinalLink::Follow, ENOENT, "No such file or directory (os error 2)", ""},
  };
  for (const auto& c : cases) {
    // The read runs in a child so that an open that blocks on the FIFO shows up as a timeout.
    auto r = read_in_child([&] { return read_file(c.path, 16, c.link); });
    ASSERT_TRUE(r) << c.name << ": the read blocked";
    EXPECT_EQ(r->err, c.err) << c.name;
    EXPECT_EQ(r->error, c.error) << c.name;
    EXPECT_EQ(r->bytes, c.bytes) << c.name;
    EXPECT_EQ(r->missing, c.err == ENOENT) << c.name;
  }
}

TEST(ReadFile, OtherFilesReadWhereAskedGiveWhatTheyHoldNowAndStillStopAtTheLimit) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  auto fifo = read_in_child(
      [&] { return read_file(t / "fifo", 16, FinalLink::Follow, OtherFiles::ReadWithoutWaiting); });
  ASSERT_TRUE(fifo) << "the read blocked";
  EXPECT_EQ(fifo->err, 0) << fifo->error;
  EXPECT_EQ(fifo->bytes, "");
  // A writer that stays open but says nothing more: what it wrote, not "try again".
  Fd writer(::open((t / "fifo").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::write(writer.get(), "abc", 3), 3);
  auto held = read_in_child(
      [&] { return read_file(t / "fifo", 16, FinalLink::Follow, OtherFiles::ReadWithoutWaiting); });
  ASSERT_TRUE(held) << "the read blocked";
  EXPECT_EQ(held->err, 0) << held->error;
  EXPECT_EQ(held->bytes, "abc");
  // /dev/zero is read under this option, but the limit still stops it with EFBIG.
  FileBytes zero = read_file("/dev/zero", 16, FinalLink::Follow, OtherFiles::ReadWithoutWaiting);
  EXPECT_EQ(zero.err, EFBIG);
  EXPECT_EQ(read_file(t.path, 16, FinalLink::Follow, OtherFiles::ReadWithoutWaiting).err, EISDIR);
}

TEST(ReadFile, ProcFilesReportNoSizeButAreReadUpToTheLimit) {
  // /proc reports a size of 0 for files that hold text: the limit, not the size, bounds the read.
  FileBytes whole = read_file("/proc/self/status", 1 << 20);
  ASSERT_EQ(whole.err, 0) << whole.error;
  EXPECT_TRUE(whole.bytes.starts_with("Name:"));
  // A limit smaller than the text gives EFBIG and no partial bytes.
  FileBytes cut = read_file("/proc/self/status", 8);
  EXPECT_EQ(cut.err, EFBIG);
  EXPECT_EQ(cut.bytes, "");
}

TEST(AtomicWrite, ModesOfNewAndExistingFiles) {
  TempDir t;
  // Under this mask a new KeepMode file ends up 0644. OwnerOnly gives 0600 whatever the mask.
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
      // The old contents are longer than the new ones, so any leftover tail would show in the
      // comparison at 623.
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
  // By default the link is followed. The real file is replaced with its 0640 mode kept, and the
  // link stays, so both folders are checked for leftover siblings.
  ASSERT_TRUE(write_file_atomic(t / "settings.json", "new", FileAccess::KeepMode));
  EXPECT_TRUE(fs::is_symlink(t / "settings.json"));
  EXPECT_EQ(read_text(t / "real/settings.json"), "new");
  EXPECT_EQ(mode_of(t / "real/settings.json"), 0640u);
  EXPECT_EQ(temp_siblings(t / "real", "settings.json"), std::vector<std::string>{});
  EXPECT_EQ(temp_siblings(t.path, "settings.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, ALinkToAnythingButARegularFileIsReplacedItselfWhatItNamesKept) {
  TempDir t;
  fs::create_directories(t / "elsewhere/folder");
  ASSERT_EQ(::mkfifo((t / "elsewhere/fifo").c_str(), 0600), 0);
  // The node of /dev/null, made where only the test looks; only root may make one.
  const bool device = ::mknod((t / "elsewhere/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    mode_t kind;
  };
  std::vector<Case> cases{{"fifo", S_IFIFO}, {"folder", S_IFDIR}};
  if (device) cases.push_back({"null", S_IFCHR});
  // With either FinalLink, a link to anything but a regular file is itself replaced by a regular
  // file. What it named keeps its kind.
  for (const auto& c : cases)
    for (FinalLink link : {FinalLink::Follow, FinalLink::Never}) {
      const fs::path state = t / (std::string("state-") + c.name + ".json");
      // This clears the file left by the previous pass of the inner loop so the link can be made
      // again.
      fs::remove(state);
      fs::create_symlink(t / "elsewhere" / c.name, state);
      auto w = write_file_atomic(state, "{}", FileAccess::OwnerOnly, link);
      ASSERT_TRUE(w) << c.name << ": " << w.error();
      EXPECT_FALSE(fs::is_symlink(state)) << c.name;
      EXPECT_EQ(read_text(state), "{}") << c.name;
      struct stat named {};
      ASSERT_EQ(::lstat((t / "elsewhere" / c.name).c_str(), &named), 0) << c.name;
      EXPECT_EQ(named.st_mode & S_IFMT, c.kind) << c.name;
      EXPECT_EQ(temp_siblings(t / "elsewhere", c.name), std::vector<std::string>{}) << c.name;
    }
  // The link still leads to a regular file when it is read; what stands there at the rename is looked
  // at again.
  write_text(t / "elsewhere/kept.json", "old");
  fs::create_symlink(t / "elsewhere/kept.json", t / "kept.json");
  // The hook swaps the real file for a FIFO just before the rename. The write then fails with "not
  // a regular file", the FIFO stays, and the temporary is removed.
  set_final_step_hook_for_tests([&](FinalStep, const fs::path& target) {
    fs::remove(target);
    ::mkfifo(target.c_str(), 0600);
  });
  auto w = write_file_atomic(t / "kept.json", "new", FileAccess::OwnerOnly);
  // The hook is cleared so later writes in this process are not affected.
  set_final_step_hook_for_tests({});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "not a regular file");
  EXPECT_TRUE(fs::is_fifo(t / "elsewhere/kept.json"));
  EXPECT_EQ(temp_siblings(t / "elsewhere", "kept.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, ALinkWhereOthersWriteIsReplacedItselfNeverWrittenThrough) {
  TempDir t;
  ScopedUmask umask(022);
  write_text(t / "private.key", "secret");
  ::chmod((t / "private.key").c_str(), 0600);
  fs::create_directories(t / "workspace");
  fs::create_symlink(t / "private.key", t / "workspace/SOUL.md");
  fs::create_symlink(t / "nowhere", t / "workspace/IDENTITY.md");
  for (const char* name : {"SOUL.md", "IDENTITY.md"}) {
    // With Never, both the link to the 0600 key and the dangling link are replaced by new 0644
    // files. The key's mode is not copied, and "nowhere" is never created.
    ASSERT_TRUE(write_file_atomic(t / "workspace" / name, "soul", FileAccess::KeepMode, FinalLink::Never))
        << name;
    EXPECT_FALSE(fs::is_symlink(t / "workspace" / name)) << name;
    EXPECT_EQ(read_text(t / "workspace" / name), "soul") << name;
    EXPECT_EQ(mode_of(t / "workspace" / name), 0644u) << name;
    EXPECT_EQ(temp_siblings(t / "workspace", name), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(read_text(t / "private.key"), "secret");
  EXPECT_EQ(mode_of(t / "private.key"), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "nowhere")));
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoSibling) {
  TempDir t;
  fs::create_directories(t / "dir.json/inner");
  AtomicWriteFailure failed;
  // The rename onto a non-empty folder fails. failed reports that it happened at the rename and
  // that the temporary lay in the same folder, and the temporary is gone.
  auto w = write_file_atomic(t / "dir.json", "x", FileAccess::OwnerOnly, FinalLink::Follow, &failed);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(failed.at_rename);
  EXPECT_EQ(failed.temp.parent_path(), t.path);
  EXPECT_FALSE(fs::exists(failed.temp));
  EXPECT_TRUE(fs::is_directory(t / "dir.json/inner"));

  failed = {};
  // A missing parent folder fails before the rename, and the folder is not created.
  w = write_file_atomic(t / "missing/x.json", "x", FileAccess::KeepMode, FinalLink::Follow, &failed);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(failed.at_rename);
  EXPECT_FALSE(fs::exists(t / "missing"));
  EXPECT_EQ(temp_siblings(t.path, "dir.json"), std::vector<std::string>{});
}

TEST(AtomicWrite, ReadOnlyFileIsRefusedForOthersThanRoot) {
  // Permission checks do not stop root, so the test cannot show the refusal when run as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir t;
  write_text(t / "kept.json", "old");
  ::chmod((t / "kept.json").c_str(), 0444);
  // KeepMode does not override a read-only file: EACCES, with the old contents kept.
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
  // The file is given to an owner other than root, which only root can do.
  ASSERT_EQ(::chown((t / "user.json").c_str(), 65534, 65534), 0);
  ::chmod((t / "user.json").c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(t / "user.json", "new", FileAccess::OwnerOnly));
  struct stat st {};
  ::stat((t / "user.json").c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The owner is kept while OwnerOnly still narrows the mode to 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(t / "user.json"), "new");
}

TEST(AtomicWrite, RemovesSiblingsOfDeadWritersOnlyAndNeverAnotherFilesOrALiveOnes) {
  TempDir t;
  write_text(t / "x.json", "old");
  const std::string dead = ".x.json.tmp-0123456789ab", live = ".x.json.tmp-abcdef012345";
  // Only twelve lowercase hex digits after ".x.json.tmp-" mark a writer's sibling. Thirteen
  // digits, uppercase, no suffix, another file's name and a missing leading dot are all left
  // alone.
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
  // flock --nonblock exits 1 when the lock is taken and 0 after running true.
  auto try_lock = [&] { return run({"/usr/bin/flock", "--nonblock", file.string(), "true"}).status; };
  {
    auto lock = lock_file(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->held());
    // The lock file is created 0600.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(try_lock(), 1);
    // Moving empties the source handle, but the lock stays held by moved until the scope ends.
    FileLock moved = std::move(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(try_lock(), 1);
  }
  EXPECT_EQ(try_lock(), 0);
  // A missing parent folder is reported, not created.
  EXPECT_EQ(lock_file(t / "missing/edit.lock").error(), "No such file or directory (os error 2)");
}

namespace ulmaro::testing {
namespace {

namespace fs = std::filesystem;

TEST(CopyFileNew, CopiesBytesAndModeButNeverReplacesOrFollowsWhatIsThere) {
  TempDir t;
  // The source holds a NUL byte, so the copy must be binary.
  write_text(t / "src", std::string("a\0b", 3));
  ::chmod((t / "src").c_str(), 0640);
  fs::create_directories(t / "to");

  ASSERT_TRUE(copy_file_new(t / "src", t / "to/new", 1024).ok());
  EXPECT_EQ(read_text(t / "to/new"), std::string("a\0b", 3));
  EXPECT_EQ(fs::status(t / "to/new").permissions(), fs::perms(0640));

  write_text(t / "to/old", "mine");
  // An existing target is refused with EEXIST and left untouched.
  EXPECT_EQ(copy_file_new(t / "src", t / "to/old", 1024).error(), "File exists (os error 17)");
  EXPECT_EQ(read_text(t / "to/old"), "mine");

  fs::create_symlink(t / "elsewhere", t / "to/link");
  // A link at the target counts as existing even when it is dangling, and it is not followed, so
  // "elsewhere" is never created.
  EXPECT_EQ(copy_file_new(t / "src", t / "to/link", 1024).error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(t / "elsewhere"));

  EXPECT_FALSE(copy_file_new(t / "missing", t / "to/x", 1024).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "to/x")));
  // Only the three names made above: no temporary copy stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "to"), fs::directory_iterator()), 3);
}

TEST(CopyFileNew, ACopyHoldingSecretsIsOwnerOnlyWhateverTheSourceMode) {
  TempDir t;
  write_text(t / "auth-profiles.json", "{}");
  ::chmod((t / "auth-profiles.json").c_str(), 0644);
  // OwnerOnly makes the copy 0600 even though the source is 0644.
  ASSERT_TRUE(copy_file_new(t / "auth-profiles.json", t / "copy.json", 1024, FileAccess::OwnerOnly).ok());
  EXPECT_EQ(read_text(t / "copy.json"), "{}");
  EXPECT_EQ(fs::status(t / "copy.json").permissions(), fs::perms(0600));
}

TEST(CopyFileNew, TheSourceIsOpenedLikeAReadNeverWaitingNorFollowingALinkAndStopsAtTheLimit) {
  TempDir t;
  write_text(t / "key", "private key");
  write_text(t / "at-limit", std::string(16, 'x'));
  write_text(t / "past-limit", std::string(17, 'x'));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t / "key", t / "link");
  fs::create_symlink("/dev/zero", t / "zero");
  fs::create_directories(t / "to");
  struct {
    const char* name;
    FinalLink link;
    std::string error;  // "" when copied
  } cases[] = {
      {"at-limit", FinalLink::Never, ""},
      {"past-limit", FinalLink::Never, "file larger than 16 bytes"},
      {"fifo", FinalLink::Never, "not a regular file"},
      {"fifo", FinalLink::Follow, "not a regular file"},
      {"zero", FinalLink::Follow, "not a regular file"},
      {"link", FinalLink::Never, "not a regular file (a link is not followed)"},
      {"link", FinalLink::Follow, ""},
  };
  // Targets are numbered 1 to 7 in case order. Only case 1 (at-limit) and case 7 (link followed)
  // make copies.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path to = t / "to" / std::to_string(++n);
    // The copy runs in a child so that opening the FIFO, if it blocked, shows up as a timeout.
    auto r = read_in_child([&] {
      FileBytes out;
      auto copied = copy_file_new(t / c.name, to, 16, FileAccess::KeepMode, c.link);
      if (!copied) out.error = copied.error();
      return out;
    });
    ASSERT_TRUE(r) << c.name << ": the copy blocked";
    EXPECT_EQ(r->error, c.error) << c.name;
    // The target exists only when the copy succeeded, so no failed case leaves a name behind.
    EXPECT_EQ(fs::exists(fs::symlink_status(to)), c.error.empty()) << c.name;
  }
  EXPECT_EQ(read_text(t / "to/7"), "private key");
  // Only the two copies made: no temporary copy stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "to"), fs::directory_iterator()), 2);
}

TEST(FolderBelow, MadeOneNameAtATimeAndNoLinkOnTheWayIsFollowed) {
  TempDir t;
  fs::create_directories(t / "base");
  fs::create_directories(t / "elsewhere/b");
  // Create makes a, b and c one level at a time. Fail does not make x.
  auto made = open_folder_below(t / "base", {"a", "b", "c"}, MissingFolder::Create);
  ASSERT_TRUE(made) << made.error;
  EXPECT_TRUE(fs::is_directory(t / "base/a/b/c"));
  EXPECT_FALSE(open_folder_below(t / "base", {"x"}, MissingFolder::Fail));
  EXPECT_FALSE(fs::exists(t / "base/x"));

  // A link at the first, a middle or the last name is refused, whether the folder would be made or not.
  fs::create_symlink(t / "elsewhere", t / "base/l1");
  fs::create_directories(t / "base/m");
  fs::create_symlink(t / "elsewhere", t / "base/m/l2");
  fs::create_symlink(t / "elsewhere/b", t / "base/m/last");
  write_text(t / "base/file", "x");
  struct {
    std::vector<std::string_view> names;
    std::string error;
  } cases[] = {
      {{"l1", "b"}, (t / "base/l1").string() + ": a link stands in place of the folder and is not followed"},
      {{"m", "l2", "b"},
       (t / "base/m/l2").string() + ": a link stands in place of the folder and is not followed"},
      {{"m", "last"},
       (t / "base/m/last").string() + ": a link stands in place of the folder and is not followed"},
      {{"file", "b"}, "Not a directory (os error 20)"},
      {{".."}, "Invalid argument (os error 22)"},
  };
  // Every case fails in both modes. The link flag is set only for a link in the path, a file in
  // the path gives ENOTDIR, and ".." is refused with EINVAL.
  for (const auto& c : cases)
    for (auto missing : {MissingFolder::Fail, MissingFolder::Create}) {
      auto r = open_folder_below(t / "base", c.names, missing);
      EXPECT_FALSE(r);
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(r.link, c.error.ends_with("not followed")) << c.error;
    }
  // Nothing was made inside the folder the links point to.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "elsewhere/b"), fs::directory_iterator()), 0);

  // What is written through the held folder lands in it, even after a link took its place.
  auto held = open_folder_below(t / "base", {"a", "b"}, MissingFolder::Fail);
  ASSERT_TRUE(held);
  fs::rename(t / "base/a/b", t / "base/a/moved");
  fs::create_symlink(t / "elsewhere/b", t / "base/a/b");
  ASSERT_TRUE(write_file_atomic(held.path() / "f", "in place", FileAccess::KeepMode, FinalLink::Never));
  EXPECT_EQ(read_text(t / "base/a/moved/f"), "in place");
  EXPECT_FALSE(fs::exists(t / "elsewhere/b/f"));
}

TEST(UniqueFile, NewEachTimeNamedAsAskedAndNeverThroughALink) {
  TempDir t;
  // Two calls with the same prefix and suffix give distinct paths, each 0600 and not a link. A
  // missing folder gives ENOENT.
  auto a = create_unique_file(t.path, ".update-", ".tmp", 0600);
  auto b = create_unique_file(t.path, ".update-", ".tmp", 0600);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  for (const auto* f : {&*a, &*b}) {
    const std::string name = f->path.filename();
    EXPECT_TRUE(name.starts_with(".update-") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(mode_of(f->path), 0600u);
    EXPECT_FALSE(fs::is_symlink(f->path));
  }
  EXPECT_EQ(create_unique_file(t / "missing", ".update-", ".tmp", 0600).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ulmaro::testing
