// Agent ids, the standing files of a new agent and its creation at the gateway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>

#include "agent_bridge/fixture.hpp"
#include "base/fd.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "support/build_paths.hpp"
#include "support/log_capture.hpp"

namespace ulmaro::testing {
namespace {

const std::string rule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";
const std::string empty = "Agent ID 不能为空";

std::string golden(const char* name) {
  return read_text(fs::path(ULMARO_SOURCE_DIR) / "tests/agent_bridge/golden" / name);
}

TEST(AgentId, TrimmedThenLengthAndCharacters) {
  struct {
    std::string in;
    std::string want;  // the id, or the error
  } cases[] = {
      {"  Bot-01 ", "Bot-01"},
      {"\u3000b_1\u00a0\n", "b_1"},
      {"9", "9"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {"", empty},
      {" \t\u2003", empty},
      {std::string(65, 'a'), rule},
      {" " + std::string(65, 'a') + " ", rule},
      {"_bot", rule},
      {"-bot", rule},
      {"bot.1", rule},
      {"机器人", rule},
      {"a b", rule},
      {"../b1", rule},
      {"b1/..", rule},
      {"b\xff", rule},
  };
  for (const auto& c : cases) {
    auto r = check_agent_id(c.in);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.in;
  }
  // Paths are built from ids as given: blanks around them are not trimmed away there.
  EXPECT_EQ(check_agent_id_exact(" b1").error(), rule);
  EXPECT_EQ(check_agent_id_exact("").error(), empty);
  EXPECT_EQ(*check_agent_id_exact("B1"), "B1");
}

TEST(AgentTemplates, MatchTheGoldenFilesByteForByte) {
  EXPECT_EQ(soul_md("测试"), golden("SOUL.md"));
  EXPECT_EQ(agents_md("测试"), golden("AGENTS.md"));
}

TEST(GatewayAnswer, JudgedByTheBooleanOkAndTheRestartCode) {
  using K = AgentAnswer::Kind;
  struct {
    const char* frame;
    K kind;
    std::string code, message;  // message with "unknown error" as the default
  } cases[] = {
      {R"({"ok":true,"payload":{}})", K::Accepted, "", "unknown error"},
      {R"({"ok":false,"error":{"code":"UNAVAILABLE","message":"x applied-restart-required"}})", K::Saved,
       "UNAVAILABLE", "x applied-restart-required"},
      {R"({"ok":true,"error":{"code":"UNAVAILABLE","message":"busy"}})", K::Accepted, "", "unknown error"},
      {R"({"ok":false,"error":{"code":"UNAVAILABLE","message":"busy"}})", K::Refused, "UNAVAILABLE", "busy"},
      {R"({"ok":false,"error":{"code":"unavailable","message":"applied-restart-required"}})", K::Refused,
       "unavailable", "applied-restart-required"},
      {R"({"ok":false})", K::Refused, "", "unknown error"},
      {R"({"ok":"true"})", K::Refused, "", "unknown error"},
      {R"({"ok":1,"error":{"code":7,"message":null}})", K::Refused, "", "unknown error"},
      {R"({"ok":false,"error":"UNAVAILABLE applied-restart-required"})", K::Refused, "", "unknown error"},
      {R"({"ok":false,"error":{"code":"UNAVAILABLE"}})", K::Refused, "UNAVAILABLE", "unknown error"},
      {R"([true])", K::Refused, "", "unknown error"},
      {R"(null)", K::Refused, "", "unknown error"},
  };
  for (const auto& c : cases) {
    auto a = judge_agent_answer(json::parse(c.frame), "unknown error");
    EXPECT_EQ(a.kind, c.kind) << c.frame;
    EXPECT_EQ(a.code, c.code) << c.frame;
    EXPECT_EQ(a.message, c.message) << c.frame;
  }
  EXPECT_EQ(judge_agent_answer(json::parse(R"({"ok":false})"), "").message, "");
}

TEST(Registration, PreparesTheFoldersThenCreatesTheAgentAndStoresItsIdentity) {
  Connected f;
  const fs::path main_agent = f.agents("main") / "agent";
  write_text(main_agent / "auth-profiles.json", "secret");
  ::chmod((main_agent / "auth-profiles.json").c_str(), 0600);
  write_text(main_agent / "models.json", "main models");
  write_text(f.agents("Bot-01") / "agent/models.json", "own models");

  Result<std::string> r = error("not run");
  auto log = captured_log([&] { r = f.register_agent("  Bot-01 ", "测试", "# 身份\n"); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Bot-01");

  const fs::path ws = f.workspace("Bot-01");
  EXPECT_EQ(read_text(ws / "IDENTITY.md"), "# 身份\n");
  EXPECT_EQ(read_text(ws / "SOUL.md"), golden("SOUL.md"));
  EXPECT_EQ(read_text(ws / "AGENTS.md"), golden("AGENTS.md"));
  EXPECT_TRUE(fs::is_directory(ws / "sessions"));
  EXPECT_TRUE(fs::is_directory(f.agents("Bot-01") / "sessions"));
  // Credentials are copied with their owner-only mode; what the agent already has is kept.
  EXPECT_EQ(read_text(f.agents("Bot-01") / "agent/auth-profiles.json"), "secret");
  EXPECT_EQ(fs::status(f.agents("Bot-01") / "agent/auth-profiles.json").permissions(), fs::perms(0600));
  EXPECT_EQ(read_text(f.agents("Bot-01") / "agent/models.json"), "own models");
  EXPECT_FALSE(fs::exists(f.agents("Bot-01") / "agent/auth-state.json"));
  for (const auto& e : fs::directory_iterator(f.agents("Bot-01") / "agent"))
    EXPECT_NE(e.path().filename().string().front(), '.') << "temporary copy left: " << e.path();

  EXPECT_EQ(f.gateway.methods(), (std::vector<std::string>{"agents.create", "agents.files.set"}));
  EXPECT_EQ(f.gateway.params_of("agents.create"),
            (std::vector<json>{{{"name", "Bot-01"}, {"workspace", ws.string()}}}));
  EXPECT_EQ(f.gateway.params_of("agents.files.set"),
            (std::vector<json>{{{"agentId", "Bot-01"}, {"content", "# 身份\n"}, {"name", "IDENTITY.md"}}}));
  EXPECT_FALSE(fs::exists(f.openclaw() / "openclaw.json"));
  for (const char* line :
       {"copied auth-profiles.json to Bot-01/agent/", "register_openclaw_agent: agents.create ok for Bot-01",
        "register_openclaw_agent: Bot-01 done (via RPC only, no config file write)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("# 身份"), std::string::npos) << log;
}

TEST(Registration, WithoutAMainAgentNothingIsMadeUnderAgents) {
  Connected f;
  Result<std::string> r = error("not run");
  auto log = captured_log([&] { r = f.register_agent("b1", "n", "i"); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(f.openclaw() / "agents"));
  EXPECT_TRUE(fs::exists(f.workspace("b1") / "IDENTITY.md"));
  EXPECT_NE(log.find("main agent legacy template not found (" + (f.agents("main") / "agent").string() +
                     "), relying on agents-add authInheritance"),
            std::string::npos)
      << log;
}

TEST(Registration, WithoutAConnectionTheFilesStayAndBadIdsMakeNothing) {
  Home h;
  auto never_connected = make_app();
  const auto register_agent = [&](std::string_view id) {
    return register_openclaw_agent(never_connected->client, never_connected->events, never_connected->tasks,
                                   id, "n", "i");
  };
  EXPECT_EQ(register_agent("b1").error(), "Gateway 未连接，无法创建机器人。请先连接 Gateway 再试。");
  EXPECT_EQ(read_text(h.workspace("b1") / "IDENTITY.md"), "i");
  EXPECT_TRUE(fs::exists(h.workspace("b1") / "AGENTS.md"));

  fs::remove_all(h.openclaw());
  for (const char* bad : {"  ", "bot.1", "../../x"}) EXPECT_FALSE(register_agent(bad));
  EXPECT_FALSE(fs::exists(h.openclaw()));
}

TEST(Registration, TheCreateAnswerDecidesAndARefusedIdentityGoesOnDiskOrFailsTheCall) {
  const json refused = {{"ok", false},
                        {"error", {{"code", "INVALID_REQUEST"}, {"message", "agent \"b1\" not found"}}}};
  struct {
    json create;
    json identity;
    bool identity_writable;
    std::string want;  // "" for success
  } cases[] = {
      {{{"ok", false}, {"error", {{"code", "UNAVAILABLE"}, {"message", "x applied-restart-required"}}}},
       {{"ok", true}},
       true,
       ""},
      {{{"ok", false}, {"error", {{"code", "UNAVAILABLE"}, {"message", "busy"}}}},
       {{"ok", true}},
       true,
       "创建机器人失败（Gateway 返回 UNAVAILABLE）：busy"},
      {{{"ok", false}}, {{"ok", true}}, true, "创建机器人失败（Gateway 返回 ）：unknown error"},
      // The gateway wrote its own identity while creating: a refusal of ours puts ours on disk.
      {{{"ok", true}}, refused, true, ""},
      {{{"ok", true}}, {{"ok", "true"}}, true, ""},
      // Neither way: the failure is the answer, not a success.
      {{{"ok", true}},
       refused,
       false,
       "写入机器人身份失败（Gateway 返回 INVALID_REQUEST）：agent \"b1\" not found"},
      {{{"ok", true}}, {{"ok", false}}, false, "写入机器人身份失败（Gateway 返回 ）：unknown error"},
  };
  Connected f;
  const fs::path identity = f.workspace("b1") / "IDENTITY.md";
  for (const auto& c : cases) {
    fs::remove_all(identity);
    write_text(identity, "- Name: b1\n");  // what the gateway's creation leaves
    if (!c.identity_writable) {
      fs::remove(identity);
      fs::create_directories(identity);  // a folder where the file should be: no write can succeed
    }
    f.gateway.answer("agents.create", c.create);
    f.gateway.answer("agents.files.set", c.identity);
    Result<std::string> r = error("not run");
    auto log = captured_log([&] { r = f.register_agent("b1", "n", "i"); });
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.create << c.identity;
    if (r) {
      EXPECT_EQ(*r, "b1");
      EXPECT_EQ(read_text(identity), "i") << c.create << c.identity;
    }
    if (c.identity_writable && c.identity != json{{"ok", true}} && r) {
      EXPECT_NE(log.find("register_openclaw_agent: identity of b1 written to its workspace"),
                std::string::npos)
          << log;
    }
  }
  // A refused creation sends no identity.
  EXPECT_EQ(f.gateway.params_of("agents.files.set").size(), 5u);
}

// What another program planted in the agent's folders is neither written through nor copied from.
TEST(Registration, WritesNoLinkInTheWorkspaceAndCopiesNoLinkOrFifoOfTheMainAgent) {
  Connected f;
  const fs::path main_agent = f.agents("main") / "agent";
  write_text(f.dir / "id_ed25519", "PRIVATE KEY");
  fs::create_directories(main_agent);
  fs::create_symlink(f.dir / "id_ed25519", main_agent / "auth-profiles.json");
  ASSERT_EQ(::mkfifo((main_agent / "models.json").c_str(), 0644), 0);
  write_text(main_agent / "auth-state.json", "state");
  ::chmod((main_agent / "auth-state.json").c_str(), 0644);
  for (const char* name : {"IDENTITY.md", "SOUL.md", "AGENTS.md"}) {
    write_text(f.dir / name, "mine");
    fs::create_directories(f.workspace("a3"));
    fs::create_symlink(f.dir / name, f.workspace("a3") / name);
  }

  // A FIFO never written to would hold an open that waits: the registration must end by itself.
  auto done = std::async(std::launch::async, [&] { return f.register_agent("a3", "n", "身份"); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    Fd writer(
        ::open((main_agent / "models.json").c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting open go on
    FAIL() << "registration waited on the FIFO";
  }
  auto r = done.get();
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(read_text(f.dir / "id_ed25519"), "PRIVATE KEY");
  for (const char* name : {"IDENTITY.md", "SOUL.md", "AGENTS.md"}) {
    EXPECT_EQ(read_text(f.dir / name), "mine") << name;
    EXPECT_FALSE(fs::is_symlink(f.workspace("a3") / name)) << name;
  }
  EXPECT_EQ(read_text(f.workspace("a3") / "IDENTITY.md"), "身份");
  const fs::path own = f.agents("a3") / "agent";
  EXPECT_FALSE(fs::exists(fs::symlink_status(own / "auth-profiles.json")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own / "models.json")));
  // The gateway's private state: owner-only whatever the main agent's copy allows.
  EXPECT_EQ(read_text(own / "auth-state.json"), "state");
  EXPECT_EQ(fs::status(own / "auth-state.json").permissions(), fs::perms(0600));
}

TEST(Registration, ALinkInPlaceOfTheAgentsFoldersIsNeverFollowed) {
  Connected f;
  write_text(f.agents("main") / "agent/models.json", "models");
  const fs::path victim = f.dir / "victim";
  fs::create_directories(victim);
  fs::create_directories(f.openclaw() / "workspace");
  fs::create_symlink(victim, f.workspace("a1"));
  fs::create_symlink(victim, f.agents("a1"));

  auto r = f.register_agent("a1", "n", "i");
  EXPECT_EQ(r.error(), "创建机器人失败：" + f.workspace("a1").string() +
                           ": a link stands in place of the folder and is not followed");
  EXPECT_TRUE(fs::is_empty(victim));
  EXPECT_TRUE(f.gateway.methods().empty());

  // The private folder alone planted: the gateway would write the agent's state through it.
  fs::remove(f.workspace("a1"));
  EXPECT_EQ(f.register_agent("a1", "n", "i").error(),
            "创建机器人失败：" + f.agents("a1").string() +
                ": a link stands in place of the folder and is not followed");
  EXPECT_TRUE(fs::is_empty(victim));
  EXPECT_TRUE(f.gateway.methods().empty());
}

TEST(Registration, ALinkInPlaceOfTheMainAgentsFoldersIsNotCopiedFrom) {
  for (const char* planted : {"main", "main/agent"}) {
    SCOPED_TRACE(planted);
    Connected f;
    // What the link leads to: someone else's keys, laid out as the main agent's would be.
    const fs::path elsewhere = f.dir / "elsewhere";
    const fs::path keys = std::string(planted) == "main" ? elsewhere / "agent" : elsewhere;
    write_text(keys / "auth-profiles.json", "OTHER KEYS");
    write_text(keys / "models.json", "other models");
    fs::create_directories((f.openclaw() / "agents" / planted).parent_path());
    fs::create_symlink(elsewhere, f.openclaw() / "agents" / planted);

    Result<std::string> r = error("not run");
    auto log = captured_log([&] { r = f.register_agent("b1", "n", "i"); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(f.agents("b1") / "agent/auth-profiles.json"));
    EXPECT_FALSE(fs::exists(f.agents("b1") / "agent/models.json"));
    EXPECT_NE(log.find("register_openclaw_agent: main agent files not copied: " +
                       (f.openclaw() / "agents" / planted).string() +
                       ": a link stands in place of the folder and is not followed"),
              std::string::npos)
        << log;
  }
}

// The gateway process that deleted an agent gives one made again under its id an empty database: that
// process is restarted before anything of the new agent is made, once, whoever asks; one that cannot be
// told from it too. The deletion is noted before it is asked for: the application may be killed before the
// answer, while the gateway goes on.
TEST(Registration, AnIdTheListeningGatewayProcessDeletedGetsItRestartedFirstOnce) {
  using Process = std::optional<std::string>;
  struct {
    const char* name;
    Process deleted_by, created_with;
    bool restarted;
  } cases[] = {
      {"the same process", "gateway-1", "gateway-1", true},
      {"a process started since", "gateway-1", "gateway-2", false},
      {"a deletion by a process that could not be told", std::nullopt, "gateway-1", true},
      {"a creation that cannot tell", "gateway-1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected f;
    write_text(f.dir / ".ulmaro/bot-identity.json", R"({"Bot1":{"bot_id":"1"}})");
    const fs::path record = f.dir / ".ulmaro/agents_deleted_in_gateway.json";
    std::string noted;
    f.gateway.before_answer("agents.delete", [&](const json&) { noted = read_text(record); });
    f.process = c.deleted_by;
    ASSERT_TRUE(delete_openclaw_agent(f.app->client, f.app->tasks, "Bot1"));
    EXPECT_NE(noted.find(R"("agent": "bot1")"), std::string::npos) << noted;

    // The gateway's start makes an agent of each folder it finds: none is there when it stops.
    bool folders_at_stop = true;
    f.app->client->seams.stop_for_restart = [&] {
      folders_at_stop = fs::exists(f.workspace("bot1")) || fs::exists(f.agents("bot1"));
      ++f.stops;
      f.gateway.end_connections();
      return true;
    };
    f.process = c.created_with;
    std::string log;
    Result<std::string> r = error("not run");
    log = captured_log([&] { r = f.register_agent("bot1", "n", "i"); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(f.stops, c.restarted ? 1 : 0);
    EXPECT_EQ(f.gateway.peer().connections(), c.restarted ? 2 : 1);
    EXPECT_EQ(f.gateway.params_of("agents.create").size(), 1u);
    if (c.restarted) {
      EXPECT_FALSE(folders_at_stop);
      EXPECT_NE(log.find("restarting the gateway: register_openclaw_agent: agent bot1 was deleted by"),
                std::string::npos)
          << log;
    }
    // The agent made again, the same id once more, or another: the process that runs now deleted neither.
    EXPECT_TRUE(f.register_agent("bot1", "n", "i"));
    EXPECT_TRUE(f.register_agent("bot2", "n", "i"));
    EXPECT_EQ(f.stops, c.restarted ? 1 : 0);
    EXPECT_EQ(fs::exists(record), !c.restarted) << read_text(record);
  }
}

// The note lies in the configuration folder, where a link may have been planted: the note replaces the link,
// and the file it named, one of the user's, stays as it was.
TEST(Registration, TheNoteOfADeletionReplacesALinkInItsPlaceAndWritesNothingThroughIt) {
  Connected f;
  write_text(f.dir / ".ulmaro/bot-identity.json", R"({"bot1":{"bot_id":"1"}})");
  const fs::path record = f.dir / ".ulmaro/agents_deleted_in_gateway.json";
  write_text(f.dir / "notes.txt", "the user's own\n");
  fs::create_symlink(f.dir / "notes.txt", record);
  ASSERT_TRUE(delete_openclaw_agent(f.app->client, f.app->tasks, "bot1"));
  EXPECT_EQ(read_text(f.dir / "notes.txt"), "the user's own\n");
  EXPECT_FALSE(fs::is_symlink(record));
  EXPECT_NE(read_text(record).find(R"("agent": "bot1")"), std::string::npos) << read_text(record);
  // What was noted still restarts the gateway that deleted it.
  EXPECT_TRUE(f.register_agent("bot1", "n", "i"));
  EXPECT_EQ(f.stops, 1);
}

TEST(Registration, ARestartThatCannotStopTheGatewayMakesNothingAndKeepsTheNote) {
  Connected f;
  write_text(f.dir / ".ulmaro/bot-identity.json", R"({"bot1":{"bot_id":"1"}})");
  ASSERT_TRUE(delete_openclaw_agent(f.app->client, f.app->tasks, "bot1"));
  f.stop_closes_port = false;
  EXPECT_EQ(f.register_agent("bot1", "n", "i").error(),
            "创建机器人失败：Gateway 未能重启：Gateway 未能停止以重启：它的端口 18789 仍在监听");
  EXPECT_FALSE(fs::exists(f.workspace("bot1")));
  EXPECT_FALSE(fs::exists(f.agents("bot1")));
  EXPECT_TRUE(f.gateway.params_of("agents.create").empty());
  // The next try restarts it.
  f.stop_closes_port = true;
  EXPECT_TRUE(f.register_agent("bot1", "n", "i"));
  EXPECT_EQ(f.stops, 2);
}

// The page's source text that holds `declaration`, wherever the page keeps it.
std::string page_source_with(const std::string& declaration) {
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ULMARO_SOURCE_DIR) / "web/src")) {
    if (!e.is_regular_file() || e.path().extension() != ".ts") continue;
    std::string text = read_text(e.path());
    if (text.find(declaration) != std::string::npos) return text;
  }
  return "";
}

// The registration's wait for the next link is what the page's reconnecting gives it: the page tries
// again a reconnect delay after the drop, a gateway still restarting then is found on the try after,
// and the connect itself takes a moment more.
TEST(Registration, WaitsForTheRelinkAsLongAsThePageTakesForTwoTries) {
  const std::string link = page_source_with("export const MAX_RECONNECT_DELAY = ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(link, m, std::regex(R"(export const MAX_RECONNECT_DELAY = ([0-9_]+);)")));
  std::string digits = m[1];
  std::erase(digits, '_');
  const std::chrono::milliseconds page_delay(std::stoll(digits));
  EXPECT_GE(kRegistrationRelinkWait, 2 * page_delay + std::chrono::seconds(5));

  // The page keeps a bot whose agent may exist by the registration's own words.
  EXPECT_NE(page_source_with("export const AGENT_OUTCOME_UNKNOWN = \"" +
                             std::string(kRegistrationUnknownText) + "\";"),
            "");
}

}  // namespace
}  // namespace ulmaro::testing
