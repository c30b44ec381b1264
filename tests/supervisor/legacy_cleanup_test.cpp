// Leftovers of the former installation name: install paths rewritten at start-up and the old
// system unit, removed through a stand-in pkexec.
#include <gtest/gtest.h>

#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "sysperm/sysperm.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

// Sets the supervisor's executable path for the lifetime of the object and resets it on
// destruction, so no later test inherits the path; the tests show that the rewrite target follows
// this path's file name, and that a path without a file name makes fix_legacy_install_paths skip
// with a warning.
struct FakeExecutable {
  explicit FakeExecutable(const fs::path& exe) { supervisor_settings().executable = exe; }
  ~FakeExecutable() { supervisor_settings().executable.reset(); }
};

// The configuration file that fix_legacy_install_paths rewrites and the backup the tests expect
// beside it, both under the temporary home this object creates.
struct Home {
  TempHome dir;
  fs::path file = dir / ".ulmaro/openclaw.json";
  fs::path backup = dir / ".ulmaro/openclaw.json.before-path-fix";
};

// Records its arguments (NUL-separated) and exits with the status in the file "status".
fs::path recording_pkexec(const TempDir& t, int status) {
  auto p = t / "pkexec";
  // printf repeats its format once per argument, so the argv file holds each argument followed by
  // a NUL byte; for example "/bin/sh", "-c" and a script give "/bin/sh\0-c\0", then the script,
  // then a final NUL.
  write_text(p, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (t / "argv").string() + "'\nexit " +
                    std::to_string(status) + "\n");
  // owner_all gives the owner read, write and execute, which run_as_root needs to start the
  // script; every other permission bit is cleared.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// The elevation step of the permissions room, aimed at a recording stand-in for pkexec.
std::function<Result<void>(const std::string&)> through(const fs::path& pkexec) {
  // The path is captured by value, so the returned function keeps its own copy and can still be
  // called after the argument is gone.
  return [pkexec](const std::string& script) { return run_as_root(script, pkexec); };
}

}  // namespace

TEST(LegacyInstallPaths, RewrittenOnceWithBackup) {
  Home h;
  FakeExecutable exe("/opt/x/bin/ulmaro");
  // Holds both former prefixes, /usr/local/lib/corvel/ and /usr/lib/corvel/, and the expected text
  // maps both onto /usr/lib/ulmaro/; keys and the rest of the text stay as they were.
  const std::string old_text =
      R"({"node":"/usr/local/lib/corvel/runtime/node/bin/node","a":"/usr/lib/corvel/runtime","b":"/usr/lib/corvel/x"})";
  write_text(h.file, old_text);

  auto log = captured_log([] { fix_legacy_install_paths(); });
  EXPECT_EQ(
      read_text(h.file),
      R"({"node":"/usr/lib/ulmaro/runtime/node/bin/node","a":"/usr/lib/ulmaro/runtime","b":"/usr/lib/ulmaro/x"})");
  EXPECT_EQ(read_text(h.backup), old_text);
  // The log names the replacement pairs, then the target prefix, then the backup path; the wording
  // between them is the code's own and must match byte for byte.
  EXPECT_NE(log.find(R"(fix_legacy_install_paths: [("/usr/lib/corvel/", "/usr/lib/ulmaro/"), )"
                     R"(("/usr/local/lib/corvel/", "/usr/lib/ulmaro/")] -> /usr/lib/ulmaro/ 已修正（备份 )" +
                     h.backup.string() + "）"),
            std::string::npos)
      << log;

  // A second start finds nothing to do: the backup keeps the original text.
  auto again = captured_log([] { fix_legacy_install_paths(); });
  // Not a single line with the function's name: with no old prefix left, the second run neither
  // logs nor rewrites.
  EXPECT_EQ(again.find("fix_legacy_install_paths"), std::string::npos) << again;
  // A second backup written now would hold the already rewritten text, and this check would fail.
  EXPECT_EQ(read_text(h.backup), old_text);
}

TEST(LegacyInstallPaths, TheDriverRewritesToTheApplicationsFolder) {
  Home h;
  // The command driver's executable name also leads to /usr/lib/ulmaro/.
  FakeExecutable exe("/opt/x/bin/ulmaro-cmd");
  write_text(h.file, R"({"a":"/usr/lib/corvel/runtime"})");
  captured_log([] { fix_legacy_install_paths(); });
  EXPECT_EQ(read_text(h.file), R"({"a":"/usr/lib/ulmaro/runtime"})");
}

TEST(LegacyInstallPaths, LeftAloneWhenNothingToChangeOrNoName) {
  // One home serves every case: each case overwrites the file and none may leave a backup, because
  // a stray backup would also fail every later case.
  Home h;
  struct {
    std::string exe, text;
    bool warned;
  } cases[] = {
      {"/opt/x/bin/ulmaro", R"({"node":"/usr/lib/ulmaro/runtime"})", false},
      {"/opt/x/bin/corvel", R"({"node":"/usr/lib/corvel/runtime"})", false},  // maps onto itself
      {"/", R"({"node":"/usr/lib/corvel/runtime"})", true},
  };
  for (const auto& c : cases) {
    FakeExecutable exe(c.exe);
    write_text(h.file, c.text);
    auto log = captured_log([] { fix_legacy_install_paths(); });
    EXPECT_EQ(read_text(h.file), c.text) << c.exe;
    EXPECT_FALSE(fs::exists(h.backup)) << c.exe;
    EXPECT_EQ(log.find("fix_legacy_install_paths: 无法推导当前安装目录，跳过") != std::string::npos, c.warned)
        << c.exe << log;
  }
  fs::remove(h.file);
  // After the loop the executable setting has been reset and the file removed; the call must then
  // log nothing, not even the warning.
  EXPECT_TRUE(captured_log([] { fix_legacy_install_paths(); }).empty());
}

TEST(LegacyUnit, CleanupWithoutUnitAsksForNothing) {
  TempDir t;
  auto pkexec = recording_pkexec(t, 0);
  // Both detection and cleanup take the unit path as an argument, which lets the test point them
  // into its own folder.
  EXPECT_FALSE(detect_legacy_systemd_unit(t / "corvel.service"));
  auto r = cleanup_legacy_systemd_unit(through(pkexec), t / "corvel.service");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "没有需要清理的残留");
  // The recording script writes argv every time it runs, so the missing file shows that no
  // elevation was attempted.
  EXPECT_FALSE(fs::exists(t / "argv")) << "no password dialog without a unit";
}

TEST(LegacyUnit, CleanupRunsTheRemovalScriptAndPassesErrorsOn) {
  TempDir t;
  write_text(t / "corvel.service", "[Unit]\n");
  fs::create_symlink(t / "corvel.service", t / "link.service");
  // A symbolic link to an existing unit file is detected as a unit.
  EXPECT_TRUE(detect_legacy_systemd_unit(t / "link.service"));

  auto ok = cleanup_legacy_systemd_unit(through(recording_pkexec(t, 0)), t / "corvel.service");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "已清理");
  const std::string argv = read_text(t / "argv");
  // The length is 11 because "/bin/sh" with its NUL takes 8 bytes and "-c" with its NUL takes 3;
  // it must be given explicitly, since a string built from a char pointer stops at the first NUL.
  EXPECT_EQ(argv, std::string("/bin/sh\0-c\0", 11) + legacy_unit_removal_script() + std::string(1, '\0'));

  // Exit status 126 from the elevation program produces an error whose text begins with
  // SYSPERM_CANCELLED; rfind from position 0 checks only that prefix.
  auto cancelled = cleanup_legacy_systemd_unit(through(recording_pkexec(t, 126)), t / "corvel.service");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().rfind("SYSPERM_CANCELLED: 用户取消了授权", 0), 0u) << cancelled.error();
  // Removal happens only inside the elevated script, and this one removes nothing, so the unit is
  // still there after the refused run.
  EXPECT_TRUE(fs::exists(t / "corvel.service"));
}

TEST(LegacyUnit, RemovalScriptIsValidShellWithItsElevenLines) {
  auto script = legacy_unit_removal_script();
  TempDir t;
  write_text(t / "s.sh", script);
  // sh -n parses the script without running any of its commands.
  EXPECT_EQ(run({"/bin/sh", "-n", (t / "s.sh").string()}).status, 0);
  ASSERT_EQ(script.back(), '\n');
  // Since the last character is a newline, 11 newline characters mean exactly 11 complete lines.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11);
  // The unit is moved into a backup folder under a time-stamped name, and it is deleted only if
  // that move fails.
  EXPECT_NE(script.find("then\n  mv /etc/systemd/system/corvel.service "
                        "/etc/systemd/system/disabled-backup/corvel.service.orphan-$(date +%Y%m%d-%H%M%S) || "
                        "rm -f /etc/systemd/system/corvel.service\nfi\n"),
            std::string::npos);
  // reset-failed can fail when the unit is already unknown, so its errors are discarded;
  // SYSPERM_OK is always the last line the script prints.
  EXPECT_TRUE(
      script.ends_with("systemctl daemon-reload\nsystemctl reset-failed corvel.service 2>/dev/null || "
                       "true\necho SYSPERM_OK\n"));
}
