// Deleting an agent: only one this application's bots own, the gateway first, then its folders.
#include <gtest/gtest.h>

#include "agent_bridge/fixture.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "support/log_capture.hpp"

namespace ulmaro::testing {
namespace {

const std::string rule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

std::string refusal(const std::string& id) {
  return "「" + id +
         "」不是乌玛罗机器人，不能从乌玛罗客户端删除 OpenClaw 账号。\n如需删除请在 OpenClaw 里操作。";
}
std::string answer(const Result<std::string>& r) { return r ? "ok: " + *r : r.error(); }

// An agent with both folders and a file in each.
void make_agent(const Home& h, const std::string& id) {
  write_text(h.workspace(id) / "IDENTITY.md", "i");
  write_text(h.agents(id) / "agent/models.json", "{}");
}

TEST(BotIdentity, AKeyBindsWhenItFoldsToTheIdAndHasABotId) {
  struct {
    const char* doc;
    const char* id;
    bool bound;
  } cases[] = {
      {R"({"MyBot":{"bot_id":"100001008"}})", "MyBot", true},
      {R"({"MyBot":{"bot_id":"100001008"}})", "mybot", true},
      {R"({"mybot":{"bot_id":"100001008"}})", "MYBOT", true},
      {"{\"Me\xcc\x81"
       "Bot\":{\"bot_id\":\"1\"}}",
       "MeBot", true},  // a combining accent is dropped
      {R"({"MyBot":{"bot_id":" 1 ","name":"x"}})", "MyBot", true},
      {R"({"MyBot":{"bot_id":"   "}})", "MyBot", false},
      {"{\"MyBot\":{\"bot_id\":\"\xe3\x80\x80\"}}", "MyBot", false},
      {R"({"MyBot":{"bot_id":100001008}})", "MyBot", false},
      {R"({"MyBot":{"botId":"1"}})", "MyBot", false},
      {R"({"MyBot":"100001008"})", "MyBot", false},
      {R"({"MyBot2":{"bot_id":"1"}})", "MyBot", false},
      // The first key that folds to the id has no bot; a later one does.
      {R"({"MyBot":{"bot_id":""},"mybot":{"bot_id":"1"}})", "MYBOT", true},
      {R"([{"MyBot":{"bot_id":"1"}}])", "MyBot", false},
      {R"(null)", "MyBot", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_bound_agent_in(json::parse(c.doc), c.id), c.bound) << c.doc << " " << c.id;
}

TEST(Deletion, TheGatewayFirstThenBothFoldersButNothingALinkPointsTo) {
  Connected f;
  write_text(f.dir / ".ulmaro/bot-identity.json",
             R"({"MyBot":{"bot_id":"100001008"},"Spare":{"bot_id":"   "}})");
  make_agent(f, "MyBot");
  write_text(f.dir / "keep/file", "k");
  fs::create_directory_symlink(f.dir / "keep", f.workspace("MyBot") / "out");

  Result<std::string> r = error("not run");
  auto log = captured_log([&] { r = delete_openclaw_agent(f.client(), " MyBot "); });
  EXPECT_EQ(answer(r), "ok: deleted");
  EXPECT_EQ(f.gateway.params_of("agents.delete"), (std::vector<json>{{{"agentId", "MyBot"}}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.workspace("MyBot"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.agents("MyBot"))));
  EXPECT_EQ(read_text(f.dir / "keep/file"), "k");
  for (const std::string& line : {std::string("delete_openclaw_agent: agents.delete ok for MyBot (ok=true)"),
                                  "delete_openclaw_agent: cleanup dir " + f.workspace("MyBot").string(),
                                  "delete_openclaw_agent: cleanup dir " + f.agents("MyBot").string(),
                                  std::string("delete_openclaw_agent: cleaned 2 leftover dir(s))")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Without folders there is nothing to clean, and still "deleted".
  log = captured_log([&] { EXPECT_EQ(answer(delete_openclaw_agent(f.client(), "mybot")), "ok: deleted"); });
  EXPECT_EQ(log.find("leftover"), std::string::npos) << log;
}

TEST(Deletion, AFoldedMatchRemovesOnlyTheFoldersOfTheIdAsGiven) {
  Connected f;
  write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
  make_agent(f, "MyBot");
  make_agent(f, "mybot");
  EXPECT_EQ(answer(delete_openclaw_agent(f.client(), "mybot")), "ok: deleted");
  EXPECT_FALSE(fs::exists(f.workspace("mybot")));
  EXPECT_FALSE(fs::exists(f.agents("mybot")));
  EXPECT_TRUE(fs::exists(f.workspace("MyBot") / "IDENTITY.md"));
  EXPECT_TRUE(fs::exists(f.agents("MyBot") / "agent/models.json"));
}

TEST(Deletion, RefusalsTouchNothingAndAskTheGatewayNothing) {
  struct {
    const char* identity;  // nullptr: no file
    std::string id;
    std::string want;
  } cases[] = {
      {nullptr, "MyBot", refusal("MyBot")},
      {"not json", "MyBot", refusal("MyBot")},
      {"[]", "MyBot", refusal("MyBot")},
      {"\xff{}", "MyBot", refusal("MyBot")},
      {R"({"MyBot":{"bot_id":5}})", "MyBot", refusal("MyBot")},
      {R"({"MyBot":{"bot_id":"1"},"Spare":{"bot_id":"   "}})", " Spare ", refusal("Spare")},
      {R"({"MyBot":{"bot_id":"1"}})", " \t ", "Agent ID 不能为空"},
      // A binding from the service must never turn into a path outside the gateway's folders.
      {R"({"../../victim":{"bot_id":"1"}})", "../../victim", rule},
      {R"({"MyBot":{"bot_id":"1"}})", "My.Bot", rule},
  };
  for (const auto& c : cases) {
    Connected f;
    if (c.identity) write_text(f.dir / ".ulmaro/bot-identity.json", c.identity);
    make_agent(f, "MyBot");
    make_agent(f, "Spare");
    write_text(f.dir / "victim/x", "x");
    EXPECT_EQ(answer(delete_openclaw_agent(f.client(), c.id)), c.want) << c.id;
    EXPECT_TRUE(f.gateway.methods().empty()) << c.id;
    for (const char* id : {"MyBot", "Spare"}) {
      EXPECT_TRUE(fs::exists(f.workspace(id) / "IDENTITY.md")) << c.id;
      EXPECT_TRUE(fs::exists(f.agents(id) / "agent/models.json")) << c.id;
    }
    EXPECT_TRUE(fs::exists(f.dir / "victim/x"));
  }
}

TEST(Deletion, TheGatewayAnswerDecidesWhetherFoldersGo) {
  struct {
    std::optional<json> reply;
    std::string want;
    bool removed;
  } cases[] = {
      {json{{"ok", false}, {"error", {{"code", "UNAVAILABLE"}, {"message", "applied-restart-required"}}}},
       "ok: deleted", true},
      {json{{"ok", false}}, "删除机器人失败（Gateway 返回 ）：", false},
      {json{{"ok", "true"}}, "删除机器人失败（Gateway 返回 ）：", false},
      {json{{"ok", false}, {"error", {{"code", "NOT_FOUND"}, {"message", "no agent"}}}},
       "删除机器人失败（Gateway 返回 NOT_FOUND）：no agent", false},
  };
  for (const auto& c : cases) {
    Connected f;
    write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
    make_agent(f, "MyBot");
    f.gateway.answer("agents.delete", c.reply);
    std::string log =
        captured_log([&] { EXPECT_EQ(answer(delete_openclaw_agent(f.client(), "MyBot")), c.want); });
    EXPECT_EQ(fs::exists(f.workspace("MyBot")), !c.removed) << c.want;
    EXPECT_EQ(fs::exists(f.agents("MyBot")), !c.removed) << c.want;
    if (c.removed) {
      EXPECT_NE(log.find("agents.delete saved for MyBot (ok=false)"), std::string::npos) << log;
    }
  }
}

TEST(Deletion, WithoutAConnectionNothingIsRemoved) {
  Home h;
  write_text(h.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
  make_agent(h, "MyBot");
  GatewayClient never_connected;
  EXPECT_EQ(answer(delete_openclaw_agent(never_connected, "MyBot")),
            "Gateway 未连接，无法删除机器人。请先连接 Gateway 再试。");
  EXPECT_TRUE(fs::exists(h.workspace("MyBot") / "IDENTITY.md"));
  EXPECT_TRUE(fs::exists(h.agents("MyBot") / "agent/models.json"));
}

TEST(Deletion, TheWecomAccountsBoundToTheAgentGoOffWhenTheGatewayTookIt) {
  // openclaw.json as the gateway leaves it after agents.delete: the agent and its bindings gone, its
  // WeCom accounts still in the channel. "saved" (applied at the next start) still holds a binding.
  const std::string after_delete = R"({"agents":{"list":[{"id":"main"},{"id":"keep"}]},
    "channels":{"wecom":{"enabled":true,"accounts":{
      "Sales":{"botId":"b","secret":"s"},"kf":{"botId":"b","secret":"s"},
      "k":{"botId":"b","secret":"s"},"mine":{"botId":"b","secret":"s","enabled":false}}}},
    "bindings":[{"agentId":"MyBot","match":{"channel":"wecom","accountId":"kf"}},
      {"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}]})";
  const char* accounts = R"({"accounts":[
    {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/mybot"},
    {"accountId":"kf","name":"客服","botId":"b","secret":"s","boundBotId":"1","boundAgentId":null},
    {"accountId":"k","name":"K","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/keep"}]})";
  struct {
    std::optional<json> reply;
    bool switched;
  } cases[] = {
      {json{{"ok", true}, {"payload", json::object()}}, true},
      {json{{"ok", false}, {"error", {{"code", "UNAVAILABLE"}, {"message", "applied-restart-required"}}}},
       true},
      {json{{"ok", false}, {"error", {{"code", "NOT_FOUND"}, {"message", "no agent"}}}}, false},
  };
  json before = json::parse(after_delete);
  before["agents"]["list"].push_back({{"id", "mybot"}});
  for (const auto& c : cases) {
    Connected f;
    write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
    write_text(f.dir / ".ulmaro/wecom_accounts.json", accounts);
    write_text(f.openclaw() / "openclaw.json", before.dump());
    f.gateway.answer("agents.delete", c.reply);
    if (c.switched)
      f.gateway.before_answer("agents.delete",
                              [&](const json&) { write_text(f.openclaw() / "openclaw.json", after_delete); });
    const std::string log = captured_log([&] { (void)delete_openclaw_agent(f.client(), "MyBot"); });
    const json d = json::parse(read_text(f.openclaw() / "openclaw.json"));
    if (!c.switched) {
      EXPECT_EQ(d, before);
      continue;
    }
    const json& stored = d["channels"]["wecom"]["accounts"];
    EXPECT_EQ(stored["Sales"], json::parse(R"({"botId":"b","secret":"s","enabled":false})"));
    EXPECT_EQ(stored["kf"], json::parse(R"({"botId":"b","secret":"s","enabled":false})"));
    EXPECT_FALSE(stored["k"].contains("enabled"));
    EXPECT_EQ(stored["mine"]["enabled"], false);
    EXPECT_EQ(d["bindings"],
              json::parse(R"([{"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}])"));
    for (const char* id : {"Sales", "kf"})
      EXPECT_NE(log.find(std::string("delete_openclaw_agent: WeCom account ") + id +
                         " switched off (agent MyBot deleted)"),
                std::string::npos)
          << log;
  }
}

TEST(Deletion, AnAccountBoundByHandGoesOffThoughTheGatewayTakesItsBindingWithTheAgent) {
  // As the gateway does it: agents.delete takes the agent and every binding naming it out of openclaw.json
  // before it answers, a hand binding among them.
  const json before = json::parse(R"({"agents":{"list":[{"id":"main"},{"id":"mybot"},{"id":"keep"}]},
    "channels":{"wecom":{"enabled":true,"accounts":{
      "Sales":{"botId":"b","secret":"s"},"kf":{"botId":"b","secret":"s"},"k":{"botId":"b","secret":"s"}}}},
    "bindings":[{"agentId":"mybot","match":{"channel":"wecom","accountId":"Sales"}},
      {"agentId":"MyBot","match":{"channel":"wecom","accountId":"kf"}},
      {"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}]})");
  json taken = before;
  taken["agents"]["list"] = json::parse(R"([{"id":"main"},{"id":"keep"}])");
  taken["bindings"] = json::parse(R"([{"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}])");
  struct {
    const char* name;
    std::string after;  // openclaw.json once the gateway is done
    std::string want;   // the answer
  } cases[] = {
      {"the gateway's file", taken.dump(2), "ok: deleted"},
      // A hand edit broke it meanwhile: the agent is gone, the accounts are not off, and the user is told.
      {"a broken file", "{", "Agent「MyBot」已删除，但绑定它的企业微信账号未能停用："},
  };
  for (const auto& c : cases) {
    Connected f;
    write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
    write_text(f.dir / ".ulmaro/wecom_accounts.json", R"({"accounts":[
      {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/mybot"},
      {"accountId":"kf","name":"客服","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null},
      {"accountId":"k","name":"K","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null}]})");
    write_text(f.openclaw() / "openclaw.json", before.dump(2));
    f.gateway.before_answer("agents.delete",
                            [&](const json&) { write_text(f.openclaw() / "openclaw.json", c.after); });
    const auto r = delete_openclaw_agent(f.client(), "MyBot");
    EXPECT_EQ(answer(r).substr(0, c.want.size()), c.want) << c.name << ": " << answer(r);
    if (!r) {
      EXPECT_EQ(read_text(f.openclaw() / "openclaw.json"), c.after) << c.name;
      continue;
    }
    const json d = json::parse(read_text(f.openclaw() / "openclaw.json"));
    json want = taken;
    want["channels"]["wecom"]["accounts"]["Sales"]["enabled"] = false;
    want["channels"]["wecom"]["accounts"]["kf"]["enabled"] = false;
    EXPECT_EQ(d, want) << c.name;
    // The card says why both are off; the account bound to another agent runs on.
    json status = json::parse(R"({"channelAccounts":{"wecom":[{"accountId":"sales","enabled":false},
      {"accountId":"kf","enabled":false},{"accountId":"k","enabled":true}]}})");
    mark_wecom_accounts_without_agent(status);
    EXPECT_EQ(status, json::parse(R"({"channelAccounts":{"wecom":[
      {"accountId":"sales","enabled":false,"agentMissing":true},
      {"accountId":"kf","enabled":false,"agentMissing":true},{"accountId":"k","enabled":true}]}})"))
        << c.name;
  }
}

}  // namespace
}  // namespace ulmaro::testing
