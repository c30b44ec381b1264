// Deleting an agent: only one this application's bots own, the gateway first, then its folders.
#include <gtest/gtest.h>

#include "agent_bridge/fixture.hpp"
#include "base/files.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "support/call.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace ulmaro::testing {
namespace {

const std::string rule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

std::string refusal(const std::string& id) {
  return "「" + id +
         "」不是乌玛罗机器人，不能从乌玛罗客户端删除 OpenClaw 账号。\n如需删除请在 OpenClaw 里操作。";
}
std::string answer(const Result<std::string>& r) { return r ? "ok: " + *r : r.error(); }

Result<std::string> delete_agent(Connected& f, std::string_view id) {
  return delete_openclaw_agent(f.app->client, f.app->tasks, id);
}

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
  auto log = captured_log([&] { r = delete_agent(f, " MyBot "); });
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
  log = captured_log([&] { EXPECT_EQ(answer(delete_agent(f, "mybot")), "ok: deleted"); });
  EXPECT_EQ(log.find("leftover"), std::string::npos) << log;
}

TEST(Deletion, AFoldedMatchRemovesOnlyTheFoldersOfTheIdAsGiven) {
  Connected f;
  write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
  make_agent(f, "MyBot");
  make_agent(f, "mybot");
  EXPECT_EQ(answer(delete_agent(f, "mybot")), "ok: deleted");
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
    EXPECT_EQ(answer(delete_agent(f, c.id)), c.want) << c.id;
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
    std::string log = captured_log([&] { EXPECT_EQ(answer(delete_agent(f, "MyBot")), c.want); });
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
  auto never_connected = std::make_shared<GatewayClient>();
  TaskPool pool;
  EXPECT_EQ(answer(delete_openclaw_agent(never_connected, pool, "MyBot")),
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
    const std::string log = captured_log([&] { (void)delete_agent(f, "MyBot"); });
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
    const auto r = delete_agent(f, "MyBot");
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

// An agent with two WeCom accounts bound to it, "Sales" by the account file and "kf" by hand in
// openclaw.json (saved on, the one without "enabled", the other with "enabled": true), and "k" bound to
// another agent.
struct TwoAccounts {
  json before = json::parse(R"({"agents":{"list":[{"id":"main"},{"id":"mybot"},{"id":"keep"}]},
    "channels":{"wecom":{"enabled":true,"accounts":{
      "Sales":{"botId":"b","secret":"s"},"kf":{"botId":"b","secret":"s","enabled":true},"k":{"botId":"b","secret":"s"}}}},
    "bindings":[{"agentId":"mybot","match":{"channel":"wecom","accountId":"Sales"}},
      {"agentId":"MyBot","match":{"channel":"wecom","accountId":"kf"}},
      {"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}]})");
  // As the gateway leaves it: the agent and its bindings gone, whatever else stood kept.
  static json taken(json doc) {
    doc["agents"]["list"] = json::parse(R"([{"id":"main"},{"id":"keep"}])");
    doc["bindings"] = json::parse(R"([{"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}])");
    return doc;
  }
  explicit TwoAccounts(Connected& f) {
    write_text(f.dir / ".ulmaro/bot-identity.json", R"({"MyBot":{"bot_id":"1"}})");
    write_text(f.dir / ".ulmaro/wecom_accounts.json", R"({"accounts":[
      {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/mybot"},
      {"accountId":"kf","name":"客服","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null},
      {"accountId":"k","name":"K","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/keep"}]})");
    write_text(f.openclaw() / "openclaw.json", before.dump(2));
    make_agent(f, "MyBot");
    // What a link's check of the saved accounts then finds: "k" runs, the two held off do not.
    f.gateway.answer("channels.status", json::parse(R"({"ok":true,"payload":{"channelAccounts":{"wecom":[
      {"accountId":"k","enabled":true,"running":true},{"accountId":"sales","enabled":false,"running":false},
      {"accountId":"kf","enabled":false,"running":false}]}}})"));
  }
};

// The gateway replaces openclaw.json whole, as it does, never leaving a reader half a file.
void gateway_writes(const Home& h, const json& doc) {
  ASSERT_TRUE(write_file_atomic(h.openclaw() / "openclaw.json", doc.dump(2), FileAccess::OwnerOnly));
}

json enabled_of(const json& doc) {
  json out = json::object();
  for (const auto& [id, entry] : doc["channels"]["wecom"]["accounts"].items())
    out[id] = entry.value("enabled", json());
  return out;
}

bool noted(const Home& h) { return fs::exists(h.dir / ".ulmaro/agent_deletions.json"); }

// The gateway is asked only once the accounts are off; a refusal puts each back as it was, "enabled"
// true or none, and the user is told.
TEST(Deletion, TheAccountsGoOffBeforeTheGatewayIsAskedAndARefusalPutsThemBack) {
  const json off = json::parse(R"({"Sales":false,"kf":false,"k":null})");
  struct {
    const char* name;
    std::optional<json> reply;
    std::string want;
    bool taken;  // the gateway takes the agent
  } cases[] = {
      {"accepted", json{{"ok", true}, {"payload", json::object()}}, "ok: deleted", true},
      {"refused", json{{"ok", false}, {"error", {{"code", "INVALID_REQUEST"}, {"message", "only agent"}}}},
       "删除机器人失败（Gateway 返回 INVALID_REQUEST）：only agent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected f;
    TwoAccounts t(f);
    json asked;
    f.gateway.answer("agents.delete", c.reply);
    f.gateway.before_answer("agents.delete", [&](const json&) {
      asked = json::parse(read_text(f.openclaw() / "openclaw.json"));
      if (c.taken) gateway_writes(f, TwoAccounts::taken(asked));
    });
    std::string log = captured_log([&] { EXPECT_EQ(answer(delete_agent(f, "MyBot")), c.want); });
    EXPECT_EQ(enabled_of(asked), off);
    EXPECT_EQ(asked["bindings"], t.before["bindings"]);
    EXPECT_NE(log.find("delete_openclaw_agent: WeCom account Sales switched off (agent MyBot to be deleted)"),
              std::string::npos)
        << log;
    const json now = json::parse(read_text(f.openclaw() / "openclaw.json"));
    if (c.taken) {
      EXPECT_EQ(enabled_of(now), off);
      EXPECT_EQ(read_wecom_held_off(), (WecomHeldOff{{"sales", "MyBot"}, {"kf", "MyBot"}}));
    } else {
      EXPECT_EQ(now, t.before);
      EXPECT_TRUE(read_wecom_held_off().empty());
      EXPECT_NE(log.find("agents.delete refused; WeCom account kf put back as it was"), std::string::npos)
          << log;
    }
    EXPECT_FALSE(noted(f));
    EXPECT_EQ(fs::exists(f.agents("MyBot")), !c.taken);
  }
}

// A gateway that does not answer in time (it stalled) is still listened to: its late answer finishes the
// deletion, or puts the accounts back; a link that ends first leaves the deletion noted, and the next
// link finishes what the gateway did meanwhile.
TEST(Deletion, AnAnswerThatComesLateStillFinishesTheDeletion) {
  const json off = json::parse(R"({"Sales":false,"kf":false,"k":null})");
  struct {
    const char* name;
    std::optional<json> reply;
    bool link_ends;  // the link ends before the gateway goes on
    bool taken;
  } cases[] = {
      {"accepted late", json{{"ok", true}, {"payload", json::object()}}, false, true},
      {"refused late", json{{"ok", false}, {"error", {{"code", "NOT_FOUND"}, {"message", "no agent"}}}},
       false, false},
      {"the link ended first", json{{"ok", true}, {"payload", json::object()}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected f;
    TwoAccounts t(f);
    f.app->client->seams.agent_delete_wait_secs = 1;
    std::promise<void> go_on;
    std::shared_future<void> stalled = go_on.get_future().share();
    OnExit release([&] {
      try {
        go_on.set_value();
      } catch (const std::future_error&) {
      }
    });
    f.gateway.answer("agents.delete", c.reply);
    f.gateway.before_answer("agents.delete", [&, stalled](const json&) {
      stalled.wait();
      if (c.taken)
        gateway_writes(f, TwoAccounts::taken(json::parse(read_text(f.openclaw() / "openclaw.json"))));
    });
    std::string log = captured_log([&] {
      const auto r = delete_agent(f, "MyBot");
      EXPECT_EQ(answer(r),
                "删除机器人失败（RPC）：RPC timeout after 1s。绑定它的企业微信账号已停用；Gateway "
                "再次应答时完成删除");
      EXPECT_EQ(enabled_of(json::parse(read_text(f.openclaw() / "openclaw.json"))), off);
      EXPECT_TRUE(noted(f));
      if (c.link_ends) {
        (void)call(*f.app, "disconnect_gateway");
        // The wait for the answer ends with the link, and looks once more: the gateway has done nothing yet.
        f.app->tasks.wait_idle();
        EXPECT_TRUE(noted(f));
        go_on.set_value();
        ASSERT_TRUE(wait_until([&] { return !f.gateway.params_of("agents.delete").empty(); }));
        // The gateway did it without anyone to tell: the next link finishes it.
        EXPECT_TRUE(wait_until([&] {
          return TwoAccounts::taken(t.before)["agents"] ==
                 json::parse(read_text(f.openclaw() / "openclaw.json"))["agents"];
        }));
        EXPECT_TRUE(noted(f));
        EXPECT_TRUE(fs::exists(f.agents("MyBot")));
        auto linked = connect_gateway(f.app->client, f.app->events,
                                      ConnectArgs{f.gateway.peer().url(), std::nullopt, 0}, f.app->tasks);
        EXPECT_TRUE(linked.ok()) << linked.error();
      } else {
        go_on.set_value();
      }
      EXPECT_TRUE(wait_until([&] { return !noted(f); }));
      log::flush();
    });
    const json now = json::parse(read_text(f.openclaw() / "openclaw.json"));
    if (c.taken) {
      EXPECT_EQ(enabled_of(now), off);
      EXPECT_FALSE(fs::exists(f.agents("MyBot"))) << log;
      EXPECT_FALSE(fs::exists(f.workspace("MyBot"))) << log;
    } else {
      EXPECT_EQ(now, t.before) << log;
      EXPECT_TRUE(read_wecom_held_off().empty());
      EXPECT_TRUE(fs::exists(f.agents("MyBot")));
    }
  }
}

// The late answer is listened for on a thread of the application's pool, which its end waits for: an
// application closed meanwhile ends at once, the deletion left noted for its next start.
TEST(Deletion, AnApplicationClosedWhileTheAnswerIsAwaitedEndsAtOnce) {
  Connected f;
  TwoAccounts t(f);
  f.app->client->seams.agent_delete_wait_secs = 1;
  std::promise<void> go_on;
  std::shared_future<void> stalled = go_on.get_future().share();
  f.gateway.before_answer("agents.delete", [stalled](const json&) { stalled.wait(); });
  EXPECT_FALSE(delete_agent(f, "MyBot"));
  auto closed = std::async(std::launch::async, [&] { f.app.reset(); });
  EXPECT_TRUE(ready_within(closed, std::chrono::seconds(10)));
  // Should it still wait, the answer lets it go.
  go_on.set_value();
  closed.wait();
  EXPECT_TRUE(noted(f));
  EXPECT_EQ(enabled_of(json::parse(read_text(f.openclaw() / "openclaw.json"))),
            json::parse(R"({"Sales":false,"kf":false,"k":null})"));
}

}  // namespace
}  // namespace ulmaro::testing
