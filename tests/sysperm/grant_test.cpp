// Granting and revoking: what a grant installs, records and answers, and how failures are told.
#include <gtest/gtest.h>

#include <regex>

#include "support/log_capture.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sandbox.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

// Tests the grant and revoke flow that sits above the root scripts. plan_grant turns scope names
// into a command list and display text, and duration_seconds maps a duration key to seconds.
// grant_sysperm checks the request, runs the install through the Sandbox's elevation, then writes
// the state file and a GRANT record; revoke_sysperm removes drop-in, timer and state. Refusals
// come before anything is written, failed elevations are logged with their tagged error, and a
// state file that cannot be written only adds a message to a success.
TEST(GrantPlan, ScopesCommandsAndTheirText) {
  using V = std::vector<std::string>;
  struct Case {
    V scopes;
    bool allow_all;
    bool ok;
    V accepted;
    std::string text;
    std::string rule_tail;
  };
  // Unknown or empty names are dropped, and the plan fails when no known name is left unless
  // allow_all is set. Accepted names keep order and duplicates, and scopes_text joins them with
  // commas or reads ALL under allow_all. The rule lists the union of the scopes' commands, sorted
  // and without repeats. It becomes ALL only when no other scope contributes commands, so apt
  // beside all yields apt's commands alone.
  const Case cases[] = {
      {{"nope"}, false, false, {}, "", ""},
      {{}, false, false, {}, "", ""},
      {{"APT"}, false, false, {}, "", ""},  // names are exact
      {{"nope"}, true, true, {}, "ALL", "NOPASSWD: ALL"},
      {{"all"}, false, true, {"all"}, "all", "NOPASSWD: ALL"},
      {{"apt", "all"},
       true,
       true,
       {"apt", "all"},
       "ALL",
       "NOPASSWD: /usr/bin/apt, /usr/bin/apt-get, /usr/bin/dpkg"},
      {{"apt", "apt"},
       false,
       true,
       {"apt", "apt"},
       "apt,apt",
       "NOPASSWD: /usr/bin/apt, /usr/bin/apt-get, /usr/bin/dpkg"},
      {{"systemctl", "x", "apt", "apt"},
       false,
       true,
       {"systemctl", "apt", "apt"},
       "systemctl,apt,apt",
       "NOPASSWD: /bin/launchctl, /bin/systemctl, /usr/bin/apt, /usr/bin/apt-get, /usr/bin/dpkg, "
       "/usr/bin/systemctl"},
      {{"nmcli", "fs"},
       false,
       true,
       {"nmcli", "fs"},
       "nmcli,fs",
       "NOPASSWD: /bin/chmod, /bin/chown, /bin/mkdir, /usr/bin/chmod, /usr/bin/chown, /usr/bin/mkdir, "
       "/usr/bin/nmcli, /usr/bin/touch, /usr/sbin/networksetup"},
  };
  for (const auto& c : cases) {
    auto plan = plan_grant(c.scopes, c.allow_all);
    ASSERT_EQ(plan.has_value(), c.ok) << c.text;
    if (!plan) continue;
    EXPECT_EQ(plan->scopes, c.accepted) << c.text;
    EXPECT_EQ(plan->scopes_text, c.text);
    // rule_line puts the user and ALL=(ALL) before the command tail, so each case states only the
    // tail.
    EXPECT_EQ(rule_line("dev", plan->commands), "dev ALL=(ALL) " + c.rule_tail);
  }
}

TEST(GrantPlan, Durations) {
  // Only exact keys are known: hour1 is 3600 s, day1 86400, week1 604800, and forever has no end.
  // Any other key, including an empty one or a different case, falls back to month1's 2592000 s,
  // which is 30 days.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"hour1", 3600},     {"day1", 86400}, {"week1", 604800},  {"forever", std::nullopt},
      {"month1", 2592000}, {"", 2592000},   {"Hour1", 2592000},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(duration_seconds(d), want) << d;
}

TEST(Grant, InstallsRecordsAndAnswersTheStatus) {
  Sandbox box;
  const std::string user = current_username();
  // The time is read before the call, so granted_at can be checked to be no earlier.
  const auto before = sysperm_detail::now_seconds();
  auto r = grant_sysperm({"systemctl", "apt", "apt"}, "hour1", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->granted);
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(r->scopes, (std::vector<std::string>{"systemctl", "apt", "apt"}));
  ASSERT_TRUE(r->expires_at && r->granted_at);
  EXPECT_GE(*r->granted_at, before);
  // hour1 puts the end exactly 3600 seconds after granted_at.
  EXPECT_EQ(*r->expires_at, *r->granted_at + 3600);
  EXPECT_EQ(r->message, "");

  auto lines = split_terminated(read_text(box.drop_in()), '\n');
  // The drop-in has five lines. The second holds the formatted end time; the fifth is the rule for
  // the current user, with the systemctl and apt commands merged and sorted.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "# 到期时间：" + fmt_ts(*r->expires_at) + "（到期自动撤销）");
  EXPECT_EQ(lines[4], user +
                          " ALL=(ALL) NOPASSWD: /bin/launchctl, /bin/systemctl, /usr/bin/apt, "
                          "/usr/bin/apt-get, /usr/bin/dpkg, /usr/bin/systemctl");
  // The state file begins with the scopes key, in the writer's fixed layout.
  EXPECT_EQ(read_text(box.state()).rfind("{\n  \"scopes\"", 0), 0u);
  auto log = box.log_lines();
  ASSERT_EQ(log.size(), 1u);
  // The one log record repeats the comma-joined scopes, duplicates included, and the same
  // formatted end as the drop-in.
  EXPECT_TRUE(
      std::regex_match(log[0], std::regex("[0-9-]{10} [0-9:]{8}\tGRANT\tuser=" + user +
                                          " scopes=systemctl,apt,apt expiry=" + fmt_ts(*r->expires_at))))
      << log[0];
}

TEST(Grant, RefusalsBeforeAnyPasswordDialog) {
  struct Case {
    std::vector<std::string> scopes;
    const char* duration;
    bool systemd;
    const char* error;
  };
  // An empty or unknown selection is refused first. A timed duration is refused without systemd,
  // whatever the duration key.
  const Case cases[] = {
      {{"nope", ""}, "forever", true, "请至少选择一项授权范围"},
      {{"apt"},
       "hour1",
       false,
       "系统未运行 systemd，无法安装到期自动撤销；请改选「永久」或在 systemd 桌面上授权"},
      {{"apt"},
       "month1",
       false,
       "系统未运行 systemd，无法安装到期自动撤销；请改选「永久」或在 systemd 桌面上授权"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    // Without the run-systemd marker the sandbox looks like a system not running systemd.
    if (!c.systemd) fs::remove(box.root / "run-systemd");
    auto r = grant_sysperm(c.scopes, c.duration, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // No script, log or state may exist, which shows the refusal came before elevation and before
    // any record.
    EXPECT_FALSE(fs::exists(box.root / "script")) << c.error;
    EXPECT_FALSE(fs::exists(box.grant_log())) << c.error;
    EXPECT_FALSE(fs::exists(box.state())) << c.error;
  }
  // Without systemd a grant without end still works.
  Sandbox box;
  fs::remove(box.root / "run-systemd");
  // A grant without end needs no timer, so it still installs without systemd and records no end.
  auto r = grant_sysperm({"apt"}, "forever", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->granted);
  EXPECT_EQ(r->expires_at, std::nullopt);
  EXPECT_NE(read_text(box.drop_in()).find("# 到期时间：不过期\n"), std::string::npos);
}

TEST(Grant, ADismissedDialogIsRecordedAndLeavesNoState) {
  Sandbox box;
  box.cancel_next();
  auto r = grant_sysperm({"apt"}, "forever", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n");
  // A cancelled install writes no state.
  EXPECT_FALSE(fs::exists(box.state()));
  auto log = box.log_lines();
  ASSERT_EQ(log.size(), 2u);  // the error's own line break continues the record
  EXPECT_TRUE(log[0].ends_with("\tGRANT_FAILED\tuser=" + current_username() +
                               " scopes=apt expiry=不过期 err=SYSPERM_CANCELLED: 用户取消了授权（exit=126）"))
      << log[0];
  // The error ends in a newline, so the record's second physical line is empty.
  EXPECT_EQ(log[1], "");
}

TEST(Grant, AStateFileThatCannotBeWrittenIsOnlyReported) {
  Sandbox box;
  // A directory at the state path blocks only the state write; the install itself goes through.
  fs::create_directories(box.state() / "in-the-way");
  auto r = grant_sysperm({"all"}, "forever", false);
  ASSERT_TRUE(r.ok()) << r.error();
  // The write error is appended to a success message instead of turning the result into an error.
  EXPECT_EQ(r->message.rfind("授权成功，但状态文件写入失败：落盘失败: ", 0), 0u) << r->message;
  EXPECT_TRUE(r->installed);
  EXPECT_NE(read_text(box.drop_in()).find(" ALL=(ALL) NOPASSWD: ALL\n"), std::string::npos);
  EXPECT_NE(box.log_lines()[0].find("\tGRANT\t"), std::string::npos);
}

TEST(Revoke, RemovesEverythingAndRecordsHowItWent) {
  const std::string user = current_username();
  {
    Sandbox box;
    ASSERT_TRUE(grant_sysperm({"apt"}, "day1", false).ok());
    auto r = revoke_sysperm();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->granted);
    EXPECT_FALSE(r->installed);
    // After a successful revoke, none of the drop-in, the timer unit or the state file remains.
    EXPECT_FALSE(fs::exists(box.drop_in()) || fs::exists(box.unit("timer")) || fs::exists(box.state()));
    EXPECT_TRUE(box.log_lines().back().ends_with("\tREVOKE\tuser=" + user));
  }
  {  // dismissed while the drop-in is there: an error, and the state is forgotten all the same
    Sandbox box;
    ASSERT_TRUE(grant_sysperm({"apt"}, "forever", false).ok());
    box.cancel_next();
    auto r = revoke_sysperm();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n");
    // The cancelled elevation never ran the removal, so the drop-in stays.
    EXPECT_TRUE(fs::exists(box.drop_in()));
    EXPECT_FALSE(fs::exists(box.state()));
    auto log = box.log_lines();
    // The failure record is second to last because the error's trailing newline adds an empty last
    // line.
    EXPECT_TRUE(log[log.size() - 2].ends_with("\tREVOKE_FAILED\tuser=" + user +
                                              " err=SYSPERM_CANCELLED: 用户取消了授权（exit=126）"));
    // With a drop-in present but no state, the status reports leftover configuration.
    EXPECT_EQ(get_sysperm_status().message, "检测到残留授权配置，建议撤销");
  }
  {  // dismissed with nothing installed: done
    Sandbox box;
    box.cancel_next();
    auto r = revoke_sysperm();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->installed);
    // With no drop-in installed, a cancelled elevation still counts as a finished revoke, and the
    // record gets a suffix saying the configuration was already gone.
    EXPECT_TRUE(box.log_lines().back().ends_with("\tREVOKE\tuser=" + user + "（配置已不存在）"));
  }
}
