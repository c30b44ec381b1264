/*
 * Tests how the supervisor finds its runtime and support folders, the bundled Node interpreter and
 * OpenClaw version, and the openclaw launcher, along with the child environment, process liveness
 * and recursive folder copy. Each test builds a throwaway tree under a TempDir or TempHome. Most
 * point supervisor_settings().executable at a pretend executable for their duration. Launcher
 * tests also replace PATH, the working directory or the shell's answers, and restore each by scope
 * or by hand.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

// Gives the file owner read, write and execute and nothing else; the default body makes it an
// empty sh script, so it counts as an executable regular file.
void make_exec(const fs::path& p, const std::string& body = "#!/bin/sh\n") {
  write_text(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

// Points the supervisor at a pretend executable for one test.
struct FakeExecutable {
  explicit FakeExecutable(const fs::path& exe) { supervisor_settings().executable = exe; }
  // Clearing the override on destruction keeps a later test from inheriting this test's pretend
  // executable.
  ~FakeExecutable() { supervisor_settings().executable.reset(); }
};

}  // namespace

// Order of checks: with no folder the answer is empty; lib/ulmaro/runtime is then found; a plain
// file named runtime beside the executable is ignored; a real folder there takes over.
TEST(RuntimeFolder, BesideTheExecutableWinsOverLibAndNeedsAFolder) {
  TempDir t;
  auto exe = t / "opt/x/bin/ulmaro";
  make_exec(exe);
  EXPECT_FALSE(runtime_dir_for_executable(exe));

  fs::create_directories(t / "opt/x/lib/ulmaro/runtime");
  EXPECT_EQ(runtime_dir_for_executable(exe), t / "opt/x/lib/ulmaro/runtime");

  write_text(t / "opt/x/bin/runtime", "a file, not a folder");
  EXPECT_EQ(runtime_dir_for_executable(exe), t / "opt/x/lib/ulmaro/runtime");

  fs::remove(t / "opt/x/bin/runtime");
  fs::create_directories(t / "opt/x/bin/runtime");
  EXPECT_EQ(runtime_dir_for_executable(exe), t / "opt/x/bin/runtime");

  fs::create_directories(t / "opt/x/lib/ulmaro/support");
  EXPECT_EQ(support_dir_for_executable(exe), t / "opt/x/lib/ulmaro/support");
}

// The installed driver finds the one runtime and support folder the installed window finds; any
// other executable looks under its own name.
TEST(RuntimeFolder, TheDriverSharesTheApplicationsInstallation) {
  TempDir t;
  fs::create_directories(t / "usr/lib/ulmaro/runtime");
  fs::create_directories(t / "usr/lib/ulmaro/support");
  fs::create_directories(t / "usr/lib/other/runtime");
  for (const char* name : {"ulmaro", "ulmaro-cmd"}) {
    EXPECT_EQ(runtime_dir_for_executable(t / "usr/bin" / name), t / "usr/lib/ulmaro/runtime") << name;
    EXPECT_EQ(support_dir_for_executable(t / "usr/bin" / name), t / "usr/lib/ulmaro/support") << name;
  }
  EXPECT_EQ(runtime_dir_for_executable(t / "usr/bin/other"), t / "usr/lib/other/runtime");
  // A name that merely starts with ulmaro-cmd is not treated as the driver: it looks for
  // lib/ulmaro-cmd2, which is absent, so nothing is found.
  EXPECT_FALSE(runtime_dir_for_executable(t / "usr/bin/ulmaro-cmd2"));
}

TEST(RuntimeFolder, NodeMustBeARegularFileAndVersionFallsBackToUnknown) {
  TempDir t;
  FakeExecutable fake(t / "app/ulmaro");
  // With nothing under app/runtime, both lookups fail: no interpreter, and the version falls back.
  EXPECT_FALSE(bundled_node_binary());
  EXPECT_EQ(bundled_openclaw_version(), "unknown");

  fs::create_directories(t / "app/runtime/node/bin/node");
  EXPECT_FALSE(bundled_node_binary()) << "a folder is no interpreter";
  fs::remove(t / "app/runtime/node/bin/node");
  make_exec(t / "app/runtime/node/bin/node");
  EXPECT_EQ(bundled_node_binary(), t / "app/runtime/node/bin/node");

  // Only a non-empty string under "version" in a JSON object counts; an empty string, a number, an
  // array or unparseable text all give "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"openclaw","version":"2026.1.5"})", "2026.1.5"},
      {R"({"version":""})", "unknown"},
      {R"({"version":5})", "unknown"},
      {R"(["version"])", "unknown"},
      {"not json", "unknown"},
  };
  for (const auto& [text, want] : cases) {
    write_text(t / "app/runtime/openclaw/package.json", text);
    EXPECT_EQ(bundled_openclaw_version(), want) << text;
  }
}

TEST(LauncherSearch, BundledShimFirstThenPathSkippingEmptyEntries) {
  TempHome t{{.home = "home"}};
  TempDir cwd, bin;
  StubTools no_tools({});  // PATH is replaced below; no shell or "which" can run
  FakeExecutable fake(t / "app/ulmaro");
  make_exec(t / "app/runtime/node/bin/node");
  write_text(t / "app/runtime/openclaw/openclaw.mjs", "");

  // Runtime without a shim: the "no shim" line, then the search goes on and never returns the script.
  make_exec(cwd / "openclaw");
  make_exec(bin / "openclaw");
  // The working directory is switched to one that holds an executable openclaw, then restored at
  // the end, so a lookup that treated an empty PATH entry as the working directory would be
  // caught.
  auto old = fs::current_path();
  fs::current_path(cwd.path);
  std::optional<fs::path> found;
  {
    // The empty entry between the two colons must be skipped, and the missing folder passed over,
    // before bin is reached.
    ScopedEnv path("PATH", ("/nonexistent::" + bin.path.string()).c_str());
    auto log = captured_log([&] { found = find_openclaw_binary(); });
    EXPECT_NE(
        log.find("Found bundled Node.js + OpenClaw (no shim): " + (t / "app/runtime/node/bin/node").string() +
                 " " + (t / "app/runtime/openclaw/openclaw.mjs").string()),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Found openclaw in PATH: " + (bin / "openclaw").string()), std::string::npos) << log;
  }
  EXPECT_EQ(found, bin / "openclaw") << "the working directory's openclaw must never be chosen";
  {
    // A PATH of only empty entries finds nothing, yet the search still logs what it tried.
    ScopedEnv path("PATH", ":");
    EXPECT_FALSE(captured_log([&] { found = find_openclaw_binary(); }).empty());
    EXPECT_FALSE(found);
  }
  fs::current_path(old);

  // Once runtime/bin/openclaw exists, that shim is returned ahead of anything on PATH.
  make_exec(t / "app/runtime/bin/openclaw");
  EXPECT_EQ(find_openclaw_binary(), t / "app/runtime/bin/openclaw");
}

TEST(LauncherSearch, ShellAnswerAndHomeInstallations) {
  TempHome t{{.home = "home"}};
  StubTools stubs({"sh", "which"});
  FakeExecutable fake(t / "app/ulmaro");
  make_exec(t / "home/.volta/bin/openclaw");
  make_exec(t / "elsewhere/openclaw");

  // White space only from sh goes on; the Volta launcher is found.
  stubs.answer("sh -c which openclaw 2>/dev/null || echo ''", 0, "  \\n");
  EXPECT_EQ(find_openclaw_binary(), t / "home/.volta/bin/openclaw");
  // A path and a newline from the shell is taken as it is.
  stubs.answer("sh -c which openclaw 2>/dev/null || echo ''", 0, (t / "elsewhere/openclaw").string() + "\\n");
  EXPECT_EQ(find_openclaw_binary(), t / "elsewhere/openclaw");
  // The first recorded call is the sh query, so the shell is asked before the home installations
  // are tried.
  auto calls = stubs.calls();
  EXPECT_EQ(calls.front(), "sh -c which openclaw 2>/dev/null || echo ''");
}

TEST(ChildEnvironment, PathHomeAndNodePath) {
  {
    ScopedEnv path("PATH", nullptr);
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv node_path("NODE_PATH", nullptr);
    // With PATH unset, the new PATH is the launcher's folder, then /usr/bin and /usr/local/bin,
    // then the empty old value, hence the trailing colon; NODE_PATH is left out.
    auto env = env_with_bin_dir("/r/bin/openclaw");
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"PATH", "/r/bin:/usr/bin:/usr/local/bin:"},
                                                       {"HOME", "/home/u"}}));
  }
  ScopedEnv path("PATH", "/a:/b");
  ScopedEnv node_path("NODE_PATH", "/n");
  auto env = env_with_bin_dir("/r/bin/openclaw");
  EXPECT_EQ(env["PATH"], "/r/bin:/usr/bin:/usr/local/bin:/a:/b");
  EXPECT_EQ(env["NODE_PATH"], "/n");
  // A launcher given without a folder adds no PATH key at all.
  EXPECT_FALSE(env_with_bin_dir("openclaw").count("PATH")) << "no empty entry for a launcher without folder";
}

TEST(Liveness, ZombiesAndOddCommandNames) {
  EXPECT_TRUE(process_is_alive(::getpid()));
  // Pid 0 is reported as not alive.
  EXPECT_FALSE(process_is_alive(0));

  // A command name holding ") Z " is read only after its last ")".
  int ready[2];
  // The pipe makes the parent wait until the child has renamed itself, so the check reads the odd
  // name rather than the inherited one.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t odd = ::fork();
  if (odd == 0) {
    ::prctl(PR_SET_NAME, "x) Z y", 0, 0, 0);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(process_is_alive(odd));
  ::kill(odd, SIGKILL);  // our own child

  // Dead and not yet waited for: a zombie.
  for (int i = 0; i < 500 && process_is_alive(odd); ++i) ::usleep(10'000);
  EXPECT_FALSE(process_is_alive(odd));
  ::waitpid(odd, nullptr, 0);
  // After reaping, the pid no longer exists and is still reported dead.
  EXPECT_FALSE(process_is_alive(odd));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FolderCopy, FilesWithModesAndFoldersButNoLinks) {
  TempDir t;
  write_text(t / "src/a.txt", "a");
  write_text(t / "src/sub/b.txt", "b");
  fs::permissions(t / "src/sub/b.txt", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink("a.txt", t / "src/link");
  ::mkfifo((t / "src/fifo").c_str(), 0600);
  // A file already at the destination is overwritten, not kept.
  write_text(t / "dst/a.txt", "old");

  ASSERT_TRUE(copy_dir_recursive(t / "src", t / "dst").ok());
  EXPECT_EQ(read_text(t / "dst/a.txt"), "a");
  EXPECT_EQ(read_text(t / "dst/sub/b.txt"), "b");
  // The source's mode r-x for the owner is carried over exactly.
  EXPECT_EQ(fs::status(t / "dst/sub/b.txt").permissions(), fs::perms::owner_read | fs::perms::owner_exec);
  // symlink_status is used so that even a dangling link left at the destination would be seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/fifo")));

  auto missing = copy_dir_recursive(t / "nope", t / "dst2");
  ASSERT_FALSE(missing.ok());
  // A missing source fails with the OS error text followed by its errno in parentheses.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
