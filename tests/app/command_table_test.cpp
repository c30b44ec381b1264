#include <gtest/gtest.h>

#include "gateway/connection/gateway_client.hpp"

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

using namespace ulmaro;
using ulmaro::testing::TempDir;

namespace {

Answer call(App& app, std::string_view name, json args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  invoke(app, name, std::move(args), [&](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace

TEST(CommandTable, HoldsTheSixtyCommandsWithTheirModes) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : all_commands()) {
    names.insert(c.name);
    sync += c.mode == Mode::Sync;
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  EXPECT_EQ(names.size(), 60u);
  EXPECT_EQ(all_commands().size(), 60u);
  EXPECT_EQ(sync, 26);
  // The ones the page calls although no command answers them.
  EXPECT_EQ(find_command("get_os_name"), nullptr);
  EXPECT_EQ(find_command("clear_agent_sessions"), nullptr);
  for (auto s : {"write_file", "get_app_version", "get_platform", "grant_sysperm", "get_agent_model"})
    EXPECT_EQ(find_command(s)->mode, Mode::Sync) << s;
  for (auto s : {"quit_app", "close_window", "read_file_base64", "connect_gateway", "get_wecom_status"})
    EXPECT_EQ(find_command(s)->mode, Mode::Async) << s;
}

TEST(CommandTable, DeclinesNamesThatAreNotExact) {
  auto app = make_app();
  for (auto name : {"Get_app_version", "get_app_version ", "get_app_versio", "", "quit_ap",
                    "cleanup_legacy_systemd_unit_cmdx", "get_os_name"}) {
    auto a = call(*app, name, json::object());
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.error(), "Command " + std::string(name) + " not found");
  }
}

TEST(CommandTable, DecodesArgumentsBeforeTheBodyRuns) {
  auto app = make_app();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"write_file", R"({"path":"x"})",
       "invalid args `content` for command `write_file`: command write_file missing required key content"},
      {"write_file", R"({"path":5,"content":"c"})",
       "invalid args `path` for command `write_file`: invalid type: integer `5`, expected a string"},
      {"write_file", R"({"path":null,"content":"c"})",
       "invalid args `path` for command `write_file`: invalid type: null, expected a string"},
      {"grant_sysperm", R"({"scopes":[],"duration":"1h"})",
       "invalid args `allowAll` for command `grant_sysperm`: command grant_sysperm missing required key allowAll"},
      {"grant_sysperm", R"({"scopes":"a","duration":"1h","allowAll":true})",
       "invalid args `scopes` for command `grant_sysperm`: invalid type: string \"a\", expected a sequence"},
      {"get_sysperm_audit", R"({"limit":-1})",
       "invalid args `limit` for command `get_sysperm_audit`: invalid value: integer `-1`, expected u64"},
      {"get_sysperm_audit", R"({"limit":1.5})",
       "invalid args `limit` for command `get_sysperm_audit`: invalid type: floating point `1.5`, expected u64"},
      {"configure_ai_provider", R"({"provider":"p","apiKey":"k","authHeader":"yes"})",
       "invalid args `authHeader` for command `configure_ai_provider`: invalid type: string \"yes\", expected a boolean"},
      {"gateway_rpc", R"({"method":"m"})",
       "invalid args `params` for command `gateway_rpc`: command gateway_rpc missing required key params"},
  };
  for (const auto& c : cases) {
    auto a = call(*app, c.command, json::parse(c.args));
    ASSERT_FALSE(a.ok()) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
}

TEST(CommandTable, OptionalArgumentsMayBeAbsentOrNull) {
  auto app = make_app();
  // Decoding passes, so the body runs: an empty grant log and a journal without sudo lines.
  {
    TempDir data;
    ulmaro::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path.c_str());
    ulmaro::testing::StubTools tools({"journalctl"});
    for (auto args : {R"({})", R"({"limit":null})", R"({"limit":3})"}) {
      auto a = call(*app, "get_sysperm_audit", json::parse(args));
      ASSERT_TRUE(a.ok()) << args << ": " << a.error();
      EXPECT_EQ(*a, nlohmann::ordered_json::array()) << args;
    }
    EXPECT_EQ(tools.calls().back(), "journalctl _COMM=sudo --no-pager -o short-iso -n 3");
  }
  // connect_gateway takes snake_case: a camelCase wait is simply ignored (and the empty URL fails).
  app->client->seams.start_gateway = [](App&) {};
  app->client->seams.probe_port = 1;
  EXPECT_EQ(call(*app, "connect_gateway", json::parse(R"({"startupWaitSecs":"x","startup_wait_secs":0,"url":""})"))
                .error()
                .rfind("WS connect: ", 0),
            0u);
  // Keys of the system-supplied arguments in the page's object are ignored.
  EXPECT_EQ(call(*app, "get_app_version", json::parse(R"({"app":1,"client":2})")).value(), "1.5.0");
}

TEST(CommandTable, QuitAndCloseGoThroughTheShell) {
  auto app = make_app();
  int exit_code = -1;
  std::vector<WindowOp> ops;
  app->shell.exit = [&](int c) { exit_code = c; };
  app->shell.window = [&](WindowOp op) -> Result<void> {
    ops.push_back(op);
    return {};
  };
  EXPECT_TRUE(call(*app, "close_window", json::object()).value().is_null());
  EXPECT_EQ(ops, std::vector<WindowOp>{WindowOp::Close});
  EXPECT_TRUE(call(*app, "quit_app", json::object()).value().is_null());
  EXPECT_EQ(exit_code, 0);

  app->shell.window = [](WindowOp) -> Result<void> { return error("window gone"); };
  EXPECT_EQ(call(*app, "close_window", json::object()).error(), "window gone");
}

TEST(CommandTable, ABlockedAsynchronousCommandDoesNotHoldUpOthers) {
  TempDir t;
  auto fifo = (t / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto app = make_app();
  // Opening a FIFO for reading blocks until a writer comes.
  auto blocked = std::make_shared<std::promise<Answer>>();
  auto blocked_f = blocked->get_future();
  invoke(*app, "read_file_base64", json{{"path", fifo}}, [blocked](Answer a) { blocked->set_value(std::move(a)); });
  EXPECT_EQ(call(*app, "read_file_base64", json{{"path", "/dev/null"}}).value(), "");
  EXPECT_EQ(blocked_f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { std::ofstream(fifo) << "abc"; }
  EXPECT_EQ(blocked_f.get().value(), "YWJj");
}
