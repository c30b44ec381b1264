// The permission status: reconciling the drop-in with the state file, and the password-dialog test.
#include <gtest/gtest.h>

#include "base/json_file.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sandbox.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

// With now fixed at 1000, an end equal to now already counts as over, and a missing end never
// expires. Beside an installed drop-in, a state with neither scopes nor allow_all counts as a
// remnant, as does no state at all. Without the drop-in, any state holding scopes or allow_all is
// stale whether or not its end has passed, while an empty one, like no state, reads as None.
TEST(StatusDecision, DropInAgainstState) {
  using O = StatusOutcome;
  const std::int64_t now = 1000;
  // The fourth field is the grant time, which these cases never weigh, so it is pinned at 1.
  auto state = [](std::vector<std::string> scopes, bool all, std::optional<std::int64_t> end) {
    return std::optional<StateFile>(StateFile{std::move(scopes), all, end, 1});
  };
  struct Case {
    bool installed;
    std::optional<StateFile> state;
    O want;
  };
  const Case cases[] = {
      {true, state({"apt"}, false, 1001), O::Granted},
      {true, state({"apt"}, false, std::nullopt), O::Granted},
      {true, state({"apt"}, true, 1000), O::ExpiryRemoval},  // the end itself is over
      {true, state({"apt"}, false, 5), O::ExpiryRemoval},
      {true, state({}, true, std::nullopt), O::Granted},
      {true, state({}, true, 999), O::ExpiryRemoval},
      {true, state({}, false, 5000), O::Remnant},
      {true, std::nullopt, O::Remnant},
      {false, state({"apt"}, false, 5000), O::StaleState},
      {false, state({"apt"}, false, 5), O::StaleState},
      {false, state({}, true, std::nullopt), O::StaleState},
      {false, state({}, false, std::nullopt), O::None},
      {false, std::nullopt, O::None},
  };
  // The index is printed because the table rows have no names of their own.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(decide_status(cases[i].installed, cases[i].state, now), cases[i].want) << "case " << i;
}

// Only the digits right after the first "session-" make the id, so "session-c2" yields nothing and
// the cgroup v1 line yields 42 from "session-42x" rather than 7.
TEST(PromptDecision, SessionIdAndLoginctlAnswer) {
  const std::pair<const char*, const char*> ids[] = {
      {"0::/user.slice/user-1000.slice/session-3.scope", "3"},
      {"0::/user.slice/user-1000.slice/session-c2.scope", ""},
      {"1:name=systemd:/session-42x/session-7.scope", "42"},
      {"0::/system.slice/x.service", ""},
  };
  for (const auto& [line, id] : ids) EXPECT_EQ(extract_session_id(line), id) << line;

  const std::string reopen = "请退出后从桌面图标重新打开乌玛罗。";
  struct Case {
    const char* out;
    bool can;
    std::string reason;
  };
  // decide_prompt reads loginctl's key=value lines, tolerating spaces around '=' and a trailing
  // carriage return. Remote=yes gives the SSH wording, a non-graphical Type names the session and
  // its type, and empty output reports the type as unknown. A class other than user, and the
  // malformed last case, both end in the shorter generic refusal rather than the type wording.
  const Case cases[] = {
      {"Type=x11\nRemote=no\nClass=user\n", true, ""},
      {"Type = wayland\r\nRemote=no\n", true, ""},
      {"Type=x11\nRemote=yes\n", false,
       "乌玛罗当前是从 SSH / 终端启动的，没有图形会话，无法弹出系统密码框。\n" + reopen},
      {"Type=tty\nRemote=no\nClass=user\n", false,
       "乌玛罗当前运行在非图形会话（会话 3 类型为「tty」），无法弹出系统密码框。\n" + reopen},
      {"", false, "乌玛罗当前运行在非图形会话（会话 3 类型为「未知」），无法弹出系统密码框。\n" + reopen},
      {"Type=x11\nRemote=no\nClass=greeter\n", false,
       "当前会话（3）不支持弹出系统密码框，请从桌面图标重新打开乌玛罗。"},
      {"Type=tty\nType=x11\nnoise\nClass=user=x\n", false,
       "当前会话（3）不支持弹出系统密码框，请从桌面图标重新打开乌玛罗。"},
  };
  for (const auto& c : cases) {
    auto p = decide_prompt("3", c.out);
    EXPECT_EQ(p.can_prompt, c.can) << c.out;
    EXPECT_EQ(p.reason, c.reason) << c.out;
  }
}

// The first cgroup line's "session-c1" has no numeric id, so the second line's session 12 is the
// one asked about.
TEST(PromptDecision, AsksLoginctlAboutThisSession) {
  Sandbox box;
  write_text(box.root / "cgroup", "1:name=systemd:/x/session-c1.scope\n0::/user.slice/session-12.scope\n");
  box.tools.answer("loginctl show-session 12 -p Type -p Remote -p Class", 0, "Type=tty\\nRemote=no\\n");
  auto p = linux_session_can_prompt();
  EXPECT_FALSE(p.can_prompt);
  EXPECT_NE(p.reason.find("会话 12 类型为「tty」"), std::string::npos) << p.reason;
  // Nothing to go by: the dialog is assumed possible.
  box.tools.remove("loginctl");
  // With loginctl gone, and then with no cgroup file at all, there is nothing to refuse on, so
  // can_prompt comes back true.
  EXPECT_TRUE(linux_session_can_prompt().can_prompt);
  fs::remove(box.root / "cgroup");
  EXPECT_TRUE(linux_session_can_prompt().can_prompt);
}

// The sandbox cgroup line names no session, so can_prompt stays true; the string also pins the
// JSON key order.
TEST(Status, NothingInstalledNothingRemembered) {
  Sandbox box;
  auto s = get_sysperm_status();
  EXPECT_EQ(compact_json(nlohmann::ordered_json(s)),
            R"({"granted":false,"installed":false,"scopes":[],"allow_all":false,"expires_at":null,)"
            R"("granted_at":null,"platform":"linux","username":")" +
                current_username() +
                R"(","needs_grant":true,"message":"","can_prompt":true,)"
                R"("prompt_blocked_reason":""})");
}

TEST(Status, AnExpiredGrantIsRemovedAndLogged) {
  Sandbox box;
  const auto end = sysperm_detail::now_seconds() - 1;
  write_text(box.drop_in(), "x\n");
  ASSERT_TRUE(write_state({{"apt"}, false, end, end - 3600}).ok());
  auto s = get_sysperm_status();
  EXPECT_FALSE(s.granted);
  EXPECT_TRUE(s.installed);  // as found when the query began
  EXPECT_EQ(s.expires_at, end);
  EXPECT_EQ(s.granted_at, end - 3600);
  EXPECT_EQ(s.message, "授权已到期，已自动撤销");
  EXPECT_TRUE(s.scopes.empty());
  EXPECT_FALSE(fs::exists(box.drop_in()));
  EXPECT_FALSE(fs::exists(box.state()));
  EXPECT_TRUE(box.log_lines().back().ends_with("\tREVOKE_EXPIRED\tuser=" + current_username() +
                                               " 到期自动撤销（到期时间 " + fmt_ts(end) + "）"));
  // The removal was dismissed: the message claims it anyway, and the next query sees the remnant.
  Sandbox again;
  write_text(again.drop_in(), "x\n");
  ASSERT_TRUE(write_state({{"apt"}, false, end, end - 3600}).ok());
  again.cancel_next();
  EXPECT_EQ(get_sysperm_status().message, "授权已到期，已自动撤销");
  EXPECT_EQ(get_sysperm_status().message, "检测到残留授权配置，建议撤销");
}

// A state left without its drop-in needs no privileged step. It is deleted with no script and no
// log line, while the status still reports the remembered times.
TEST(Status, AStateWithoutItsDropInIsForgottenSilently) {
  Sandbox box;
  ASSERT_TRUE(write_state({{"apt"}, false, 5000000000, 7}).ok());
  auto s = get_sysperm_status();
  EXPECT_FALSE(s.granted);
  EXPECT_FALSE(s.installed);
  EXPECT_EQ(s.expires_at, 5000000000);
  EXPECT_EQ(s.granted_at, 7);
  EXPECT_EQ(s.message, "");
  EXPECT_FALSE(fs::exists(box.state()));
  EXPECT_FALSE(fs::exists(box.grant_log()));
  EXPECT_FALSE(fs::exists(box.root / "script"));  // no password dialog for it
}

TEST(Status, AllowAllWithoutScopesIsAGrant) {
  Sandbox box;
  write_text(box.drop_in(), "x\n");
  // The state is written by hand without expires_at or granted_at, so those read as absent, and an
  // expiry of null follows.
  write_text(box.state(), R"({"scopes":[],"allow_all":true})");
  auto s = get_sysperm_status();
  EXPECT_TRUE(s.granted);
  EXPECT_TRUE(s.allow_all);
  EXPECT_FALSE(s.needs_grant);
  EXPECT_EQ(s.expires_at, std::nullopt);
}
