// The root scripts and units as texts (golden files, shell and sudoers and systemd checkers), and the
// scripts run for real by the stand-in pkexec on the sandbox's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/sys.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "sysperm/sandbox.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

// 2030-03-01 14:05:09 in Shanghai.
constexpr std::int64_t kEnd = 1898575509;

// Checks the texts written for root and the scripts that install them. The drop-ins, install and
// removal scripts, systemd units and base64 vectors are compared with golden files, which
// ULMARO_UPDATE_GOLDEN rewrites. They are also fed to sh, dash, shellcheck, visudo and
// systemd-analyze. Install and removal then run inside a Sandbox with its own sudoers.d and units
// folders and a record of systemctl calls. Those runs show that content arrives unchanged with the
// right modes, that a refused drop-in or timer keeps the old file, and that a grant without end
// drops the timer.
const std::string kRule =
    "dev ALL=(ALL) NOPASSWD: /bin/chmod, /bin/chown, /bin/launchctl, /bin/mkdir, /bin/systemctl, "
    "/usr/bin/apt, /usr/bin/apt-get, /usr/bin/chmod, /usr/bin/chown, /usr/bin/dpkg, /usr/bin/mkdir, "
    "/usr/bin/nmcli, /usr/bin/systemctl, /usr/bin/touch, /usr/sbin/networksetup";

// Every timed drop-in here is built from this one rule and end text, so the golden, visudo and
// install tests all see the same bytes.
std::string drop_in() { return drop_in_text("2030-03-01 14:05:09", kRule); }

// Compares with tests/sysperm/golden/<name>; ULMARO_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = fs::path(ULMARO_SOURCE_DIR) / "tests" / "sysperm" / "golden" / name;
  // Only the variable's presence is tested, so even an empty value rewrites the file, and the
  // comparison that follows then passes.
  if (std::getenv("ULMARO_UPDATE_GOLDEN")) write_text(path, text);
  EXPECT_EQ(text, read_text(path)) << name;
}

mode_t mode_of(const fs::path& p) {
  // A failed stat leaves the zero-initialised struct, so the mode reads as 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // results compare directly with 0440 or 0644.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(RootTexts, MatchTheGoldenFiles) {
  // A fixed zone keeps any local-time formatting inside these texts the same as in the golden
  // files on every machine.
  ScopedEnv tz("TZ", "Asia/Shanghai");
  const RootPaths paths;
  expect_golden("drop_in.txt", drop_in());
  // A grant without end has no end time and carries the catch-all rule.
  expect_golden("drop_in_forever.txt", drop_in_text(std::nullopt, "dev ALL=(ALL) NOPASSWD: ALL"));
  expect_golden("install_expiring.sh", install_script(paths, drop_in(), kEnd));
  expect_golden("install_forever.sh", install_script(paths, drop_in(), std::nullopt));
  expect_golden("removal.sh", removal_script(paths));
  expect_golden("ulmaro-sysperm-expire.service", expiry_service_text(paths));
  // The timer takes its calendar from expiry_calendar, the same function checked just below.
  expect_golden("ulmaro-sysperm-expire.timer", expiry_timer_text(expiry_calendar(kEnd)));
  // The calendar is UTC whatever the zone.
  EXPECT_EQ(expiry_calendar(kEnd), "2030-03-01 06:05:09 UTC");

  // Lengths zero to six cover every base64 padding case. A byte mix with NUL, high bytes, quotes,
  // backslash and newline follows, then a whole drop-in. The length 7 is passed because the
  // literal starts with NUL, which the plain char-pointer constructor would take as the end.
  const std::string inputs[] = {
      "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\xfe'\"\\\n", 7), drop_in()};
  std::string vectors;
  for (const auto& in : inputs) vectors += base64_encode(in) + "\n";
  expect_golden("base64.txt", vectors);
}

TEST(RootTexts, ScriptsPassTheShellCheckers) {
  TempDir t;
  const RootPaths paths;
  const std::pair<const char*, std::string> scripts[] = {
      {"expiring", install_script(paths, drop_in(), kEnd)},
      {"forever", install_script(paths, drop_in(), std::nullopt)},
      {"removal", removal_script(paths)},
  };
  // Each script must pass /bin/sh -n, dash -n and shellcheck in sh mode with status 0, and must
  // not contain the word tomorrow.
  for (const auto& [name, script] : scripts) {
    const fs::path file = t / name;
    write_text(file, script);
    for (const std::vector<std::string>& check : {std::vector<std::string>{"/bin/sh", "-n", file},
                                                  {"/usr/bin/dash", "-n", file},
                                                  {"/usr/bin/shellcheck", "-s", "sh", file}}) {
      auto r = run(check);
      EXPECT_EQ(r.status, 0) << name << " " << check[0] << "\n" << r.out << r.err;
    }
    EXPECT_EQ(script.find("tomorrow"), std::string::npos) << name;
  }
}

TEST(RootTexts, DropInsPassVisudo) {
  TempDir t;
  // visudo -c must accept a timed drop-in, the catch-all rule without end, and a rule for a name
  // ending in $.
  const std::string drop_ins[] = {
      drop_in(),
      drop_in_text(std::nullopt, "dev ALL=(ALL) NOPASSWD: ALL"),
      drop_in_text("2030-03-01 14:05:09",
                   rule_line("host$", {"/usr/bin/apt", "/usr/bin/apt-get", "/usr/bin/dpkg"})),
  };
  for (const auto& text : drop_ins) {
    write_text(t / "d", text);
    auto r = run({"/usr/sbin/visudo", "-c", "-f", (t / "d").string()});
    EXPECT_EQ(r.status, 0) << text << r.out << r.err;
  }
}

TEST(RootTexts, UnitsPassSystemdAnalyze) {
  TempDir t;
  const RootPaths paths;
  write_text(t / "ulmaro-sysperm-expire.service", expiry_service_text(paths));
  write_text(t / "ulmaro-sysperm-expire.timer", expiry_timer_text(expiry_calendar(kEnd)));
  // verify checks both units together with man page lookups turned off. The calendar run then
  // confirms that the OnCalendar value parses.
  auto verify =
      run({"/usr/bin/systemd-analyze", "verify", "--man=no", (t / "ulmaro-sysperm-expire.timer").string(),
           (t / "ulmaro-sysperm-expire.service").string()});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  auto calendar = run({"/usr/bin/systemd-analyze", "calendar", expiry_calendar(kEnd)});
  EXPECT_EQ(calendar.status, 0) << calendar.out << calendar.err;
}

TEST(RootScripts, ContentReachesTheDropInUnchanged) {
  Sandbox box;
  // The content mixes quotes, a backslash, command substitution, backticks and a quoted shell
  // command, so any shell re-parsing would alter the file or run something.
  const std::string content =
      "# it's \"quoted\" \\ and $(not run) `neither`\n# '; rm -rf /; '\n\ndev ALL=(ALL) NOPASSWD: "
      "/usr/bin/apt\n";
  ASSERT_TRUE(install_all(content, std::nullopt).ok());
  // Byte equality shows the content came through without any shell expansion.
  EXPECT_EQ(read_text(box.drop_in()), content);
  EXPECT_EQ(mode_of(box.drop_in()), 0440u);
  // The raw text reaches only the drop-in; the script that carries it must not contain it
  // verbatim.
  EXPECT_EQ(box.script().find("rm -rf /;"), std::string::npos);
  // Only the final file may remain in sudoers.d, with no temporary copy beside it.
  EXPECT_EQ(names_in(box.root / "sudoers.d"), std::vector<std::string>{"ulmaro"});
}

TEST(RootScripts, ARejectedDropInLeavesTheOldOne) {
  Sandbox box;
  write_text(box.drop_in(), "old\n");
  // An invalid rule with an end time must be refused before any timer step runs.
  auto r = install_all("not a sudoers line\n", kEnd);
  ASSERT_FALSE(r.ok());
  // The refusal shows as exit 10 with SUDOERS_SYNTAX_ERROR on stderr; only this prefix is
  // compared.
  EXPECT_EQ(r.error().rfind("SYSPERM_FAILED: 提权失败（exit=10）\nstderr: SUDOERS_SYNTAX_ERROR\n", 0), 0u)
      << r.error();
  EXPECT_EQ(read_text(box.drop_in()), "old\n");
  EXPECT_EQ(names_in(box.root / "sudoers.d"), std::vector<std::string>{"ulmaro"});
  EXPECT_TRUE(box.tools.calls().empty());  // no timer for a drop-in that was refused
  EXPECT_TRUE(names_in(box.root / "units").empty());
}

TEST(RootScripts, ATimerSystemdRefusesLeavesTheOldDropIn) {
  // Each systemctl step is made to fail in a fresh sandbox, so a refusal at either point is
  // covered.
  const char* refused[] = {"systemctl daemon-reload", "systemctl enable --now ulmaro-sysperm-expire.timer"};
  for (const char* step : refused) {
    Sandbox box;
    box.tools.answer(step, 1, "");
    write_text(box.drop_in(), "old\n");
    auto r = install_all(drop_in(), kEnd);
    ASSERT_FALSE(r.ok()) << step;
    // Either failure reports exit 11 with SYSPERM_TIMER_FAILED. The earlier drop-in and the folder
    // listing stay unchanged.
    EXPECT_EQ(r.error(), "SYSPERM_FAILED: 提权失败（exit=11）\nstderr: SYSPERM_TIMER_FAILED\n") << step;
    EXPECT_EQ(read_text(box.drop_in()), "old\n") << step;
    EXPECT_EQ(names_in(box.root / "sudoers.d"), std::vector<std::string>{"ulmaro"}) << step;
  }
}

TEST(RootScripts, TimedInstallThenForeverThenRemoval) {
  Sandbox box;
  // A timed install writes the drop-in and both units at 0644, then reloads systemd and enables
  // the timer.
  ASSERT_TRUE(install_all(drop_in(), kEnd).ok());
  EXPECT_EQ(read_text(box.drop_in()), drop_in());
  EXPECT_EQ(mode_of(box.unit("service")), 0644u);
  EXPECT_EQ(mode_of(box.unit("timer")), 0644u);
  // OnCalendar holds kEnd in its UTC form, as expiry_calendar gives it.
  EXPECT_NE(read_text(box.unit("timer")).find("OnCalendar=2030-03-01 06:05:09 UTC\n"), std::string::npos);
  // The service only deletes the sandbox's drop-in, with the path single-quoted inside sh -c.
  EXPECT_EQ(read_text(box.unit("service")),
            "[Unit]\nDescription=Ulmaro 系统权限到期自动撤销\n\n[Service]\nType=oneshot\nExecStart=/bin/sh "
            "-c 'rm -f " +
                box.drop_in().string() + "'\n");
  EXPECT_EQ(box.tools.calls(),
            (std::vector<std::string>{"systemctl daemon-reload",
                                      "systemctl enable --now ulmaro-sysperm-expire.timer"}));

  // A grant without end takes the old timer away, or it would delete this drop-in at its old end.
  const std::string forever = drop_in_text(std::nullopt, "dev ALL=(ALL) NOPASSWD: ALL");
  ASSERT_TRUE(install_all(forever, std::nullopt).ok());
  EXPECT_EQ(read_text(box.drop_in()), forever);
  EXPECT_TRUE(names_in(box.root / "units").empty());
  // This is the third recorded call, after the two from the timed install.
  EXPECT_EQ(box.tools.calls()[2], "systemctl disable --now ulmaro-sysperm-expire.timer");

  // Installing a timed grant again and removing it clears both the drop-in and the units.
  ASSERT_TRUE(install_all(drop_in(), kEnd).ok());
  ASSERT_TRUE(remove_all().ok());
  EXPECT_TRUE(names_in(box.root / "sudoers.d").empty());
  EXPECT_TRUE(names_in(box.root / "units").empty());
  ASSERT_TRUE(remove_all().ok());  // nothing installed: still done
}

TEST(SudoersExists, PresentMissingAndUnsearchable) {
  Sandbox box;
  // A fresh sandbox has no drop-in.
  EXPECT_FALSE(sudoers_exists());
  write_text(box.drop_in(), "x\n");
  EXPECT_TRUE(sudoers_exists());
  // A folder this user may not search: the rule may be there, so it counts as present.
  fs::permissions(box.root / "sudoers.d", fs::perms::owner_all);
  fs::permissions(box.root.path, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // The identity change happens in a child process, so the test process keeps its own user for the
  // rest of the run.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);  // not root: cannot test the case
    ::_exit(sudoers_exists() ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Status 3 comes from a failed identity change in the child. Any other status is the answer of
  // sudoers_exists, where 0 means present.
  if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "cannot change to another user here";
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
