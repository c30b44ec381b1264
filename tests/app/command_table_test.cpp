/*
 * Tests the table that maps each page command name to a mode (Sync or Async) and a body, and
 * dispatch through call and invoke on an app built by make_app. Lookup must match names exactly,
 * for the built-in table and for a CommandIndex over any rows. Arguments are decoded before a body
 * runs. The first bad key in parameter order is reported as "invalid args `key` for command
 * `name`: reason", and a member repeated inside a record is refused using the RepeatedMembers that
 * parse_json fills. The local parameters() map gives every command's page-supplied keys in
 * decoding order; a command missing from it fails the per-row test.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <optional>
#include <set>

#include "app/startup.hpp"
#include "base/fd.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using ulmaro::testing::call;
using ulmaro::testing::TempDir;
using ulmaro::testing::TempHome;

// Sixty distinct names and a table size of sixty together show that no name appears twice.
// find_command must return the address of the table row itself.
TEST(CommandTable, HoldsTheSixtyCommandsWithTheirModes) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : all_commands()) {
    names.insert(c.name);
    // The bool comparison adds 1 for each Sync row, so 26 of the 60 rows are synchronous.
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

// Copies the real table and adds rows with names of 1, 32 and 64 characters, then checks that
// every row is found by its own name. The near misses (empty, "b", 63 z's, 65 z's and a
// one-letter-short prefix) must not be found.
TEST(CommandTable, FindsRowsOfAnyNameLength) {
  // Names shorter and longer than any of today's: the index must take them as one more row each.
  static const std::string longest(64, 'z'), thirty_two(32, 'q'), longer = longest + "z";
  auto body = [](App&, const Args&) -> Answer { return nlohmann::ordered_json(nullptr); };
  std::vector<Command> rows(all_commands().begin(), all_commands().end());
  for (std::string_view name :
       {std::string_view("a"), std::string_view(thirty_two), std::string_view(longest)})
    rows.push_back({name, Mode::Sync, body});
  CommandIndex index(rows);
  ASSERT_EQ(index.rows().size(), all_commands().size() + 3);
  for (const auto& row : index.rows()) {
    const Command* found = index.find(row.name);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->name, row.name);
  }
  for (std::string_view near :
       {std::string_view(""), std::string_view("b"), std::string_view(longest).substr(1),
        std::string_view(longer), std::string_view("get_app_versio")})
    EXPECT_EQ(index.find(near), nullptr) << near;
}

// Each name differs from a real command only by case, a trailing space or a character added or
// removed, and each is refused with the same "not found" text.
TEST(CommandTable, DeclinesNamesThatAreNotExact) {
  auto app = make_app();
  for (auto name : {"Get_app_version", "get_app_version ", "get_app_versio", "", "quit_ap",
                    "cleanup_legacy_systemd_unit_cmdx", "get_os_name"}) {
    auto a = call(*app, name, json::object());
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.error(), "Command " + std::string(name) + " not found");
  }
}

// Each case fails in decoding, so no body runs. The reason after the colon distinguishes a missing
// key, a wrong JSON type, and a value out of range, such as -1 for an unsigned limit.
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
       "invalid args `allowAll` for command `grant_sysperm`: command grant_sysperm missing required key "
       "allowAll"},
      {"grant_sysperm", R"({"scopes":"a","duration":"1h","allowAll":true})",
       "invalid args `scopes` for command `grant_sysperm`: invalid type: string \"a\", expected a sequence"},
      {"get_sysperm_audit", R"({"limit":-1})",
       "invalid args `limit` for command `get_sysperm_audit`: invalid value: integer `-1`, expected u64"},
      {"get_sysperm_audit", R"({"limit":1.5})",
       "invalid args `limit` for command `get_sysperm_audit`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"configure_ai_provider", R"({"provider":"p","apiKey":"k","authHeader":"yes"})",
       "invalid args `authHeader` for command `configure_ai_provider`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"gateway_rpc", R"({"method":"m"})",
       "invalid args `params` for command `gateway_rpc`: command gateway_rpc missing required key params"},
  };
  for (const auto& c : cases) {
    auto a = call(*app, c.command, json::parse(c.args));
    ASSERT_FALSE(a.ok()) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
}

namespace {

// The page-supplied parameters of every row in decoding order, each with a value of its kind and
// one it refuses. A row missing here fails the test below, so a new command lists itself.
enum class Kind { Text, OptText, Bool, OptBool, OptInt, Json, TextList, JsonList, Models, Accounts, Request };
// One page-supplied key of a command and the kind of value it decodes as.
struct Param {
  const char* key;
  Kind kind;
};

// Returns a value every parameter of kind k accepts. A Json parameter takes null, list kinds take
// an empty array, and a Request needs method, url and headers.
json accepted(Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::OptText:
      return "x";
    case Kind::Bool:
    case Kind::OptBool:
      return true;
    case Kind::OptInt:
      return 1;
    case Kind::Json:
      return nullptr;
    case Kind::TextList:
    case Kind::JsonList:
    case Kind::Models:
    case Kind::Accounts:
      return json::array();
    case Kind::Request:
      return json{{"method", "GET"}, {"url", "http://127.0.0.1:1/"}, {"headers", json::array()}};
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// Refused values; a JSON parameter takes any value, so only its absence is wrong.
std::optional<json> refused(Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::OptText:
    case Kind::Request:
      return 5;
    case Kind::Bool:
    case Kind::OptBool:
    case Kind::TextList:
    case Kind::JsonList:
    case Kind::Models:
    case Kind::Accounts:
      return "x";
    case Kind::OptInt:
      return -1;
    case Kind::Json:
      // No value is wrong for Json, so the caller leaves the key out, which produces "missing
      // required key".
      return std::nullopt;
  }
  return std::nullopt;
}

// Built once on first use. Keys must spell the table's command names exactly, and each vector's
// order is the order the command decodes its keys.
const std::map<std::string_view, std::vector<Param>>& parameters() {
  using K = Kind;
  static const std::map<std::string_view, std::vector<Param>> p = {
      {"close_window", {}},
      {"quit_app", {}},
      {"corvel_fetch", {{"req", K::Request}}},
      {"read_file_base64", {{"path", K::Text}}},
      {"write_file", {{"path", K::Text}, {"content", K::Text}}},
      {"get_app_version", {}},
      {"read_corvel_config", {{"key", K::Text}}},
      {"write_corvel_config", {{"key", K::Text}, {"value", K::Json}}},
      {"restrict_config_file", {{"key", K::Text}}},
      {"keyring_store_secret", {{"key", K::Text}, {"secret", K::Text}}},
      {"keyring_read_secret", {{"key", K::Text}}},
      {"configure_ai_provider",
       {{"provider", K::Text},
        {"apiKey", K::Text},
        {"baseUrl", K::OptText},
        {"apiType", K::OptText},
        {"authHeader", K::OptBool},
        {"models", K::Models},
        {"defaultModel", K::OptText}}},
      {"update_ai_provider_key", {{"provider", K::Text}, {"apiKey", K::Text}}},
      {"delete_ai_model", {{"provider", K::Text}, {"modelId", K::Text}}},
      {"list_ai_providers", {}},
      {"get_ai_provider_config", {}},
      {"has_ai_provider", {}},
      {"set_agent_model", {{"agentId", K::Text}, {"provider", K::Text}, {"modelId", K::Text}}},
      {"set_default_model", {{"provider", K::Text}, {"modelId", K::Text}}},
      {"get_agent_model", {{"agentId", K::Text}}},
      {"test_ai_connection",
       {{"provider", K::Text}, {"apiKey", K::Text}, {"baseUrl", K::OptText}, {"authHeader", K::OptBool}}},
      {"configure_web_search",
       {{"minimaxKey", K::OptText}, {"tavilyKey", K::OptText}, {"deepseekKey", K::OptText}}},
      {"get_web_search_config", {}},
      {"test_video_model", {{"provider", K::Text}, {"model", K::Text}, {"apiKey", K::OptText}}},
      {"set_video_config", {{"models", K::JsonList}}},
      {"get_video_config", {}},
      {"get_wecom_status", {}},
      {"save_wecom_accounts", {{"accounts", K::Accounts}}},
      {"get_wecom_accounts", {}},
      {"cleanup_legacy_systemd_unit_cmd", {}},
      {"has_legacy_systemd_unit", {}},
      {"run_support_fix", {{"action", K::Text}}},
      {"get_support_status", {}},
      {"get_gateway_diag", {}},
      {"get_machine_hash", {}},
      {"get_device_name", {}},
      {"get_openclaw_token", {}},
      {"disconnect_gateway", {}},
      {"get_connection_state", {}},
      {"connect_gateway", {{"url", K::OptText}, {"token", K::OptText}, {"startup_wait_secs", K::OptInt}}},
      {"gateway_rpc", {{"method", K::Text}, {"params", K::Json}}},
      {"get_channels", {}},
      {"send_message", {{"channel", K::Text}, {"content", K::Text}}},
      {"list_agents", {}},
      {"chat_with_agent", {{"agentId", K::Text}, {"message", K::Text}}},
      {"delete_openclaw_agent", {{"agentId", K::Text}}},
      {"register_openclaw_agent",
       {{"agentId", K::Text}, {"agentName", K::Text}, {"identityContent", K::Text}}},
      {"ensure_corvel_chrome_bridge", {}},
      {"register_corvel_chrome_mcp", {{"probe", K::OptBool}}},
      {"install_corvel_chrome", {{"force", K::OptBool}}},
      {"write_openclaw_agent_skill", {{"agentId", K::Text}, {"skillName", K::Text}, {"content", K::Text}}},
      {"write_openclaw_agent_file", {{"agentId", K::Text}, {"fileType", K::Text}, {"content", K::Text}}},
      {"read_openclaw_agent_file", {{"agentId", K::Text}, {"fileType", K::Text}}},
      {"check_update", {}},
      {"install_update", {{"downloadUrl", K::Text}, {"password", K::Text}, {"packageType", K::Text}}},
      {"get_platform", {}},
      {"get_sysperm_status", {}},
      {"grant_sysperm", {{"scopes", K::TextList}, {"duration", K::Text}, {"allowAll", K::Bool}}},
      {"revoke_sysperm", {}},
      {"get_sysperm_audit", {{"limit", K::OptInt}}},
  };
  return p;
}

}  // namespace

// For a row with keys k0..kn-1 and each bad in 0..n-1, keys before bad get accepted values and the
// rest get refused ones. For write_file, bad=0 sends {"path":5,"content":5} and expects `path`;
// bad=1 sends {"path":"x","content":5} and expects `content`. So decoding stops at the first bad
// key in order.
TEST(CommandTable, ReportsTheFirstBadArgumentInTableOrderForEveryRow) {
  auto app = make_app();
  for (const auto& c : all_commands()) {
    auto it = parameters().find(c.name);
    ASSERT_NE(it, parameters().end()) << c.name << " has no parameter list here";
    const auto& params = it->second;
    // A row with fewer than two keys cannot show an order of checks, so it only has to appear in
    // the map.
    if (params.size() < 2) continue;
    // Parameters before `bad` are good and every one from `bad` on is wrong: the answer names
    // `bad`. bad = 0 is the row with all of them wrong.
    for (std::size_t bad = 0; bad < params.size(); ++bad) {
      json args = json::object();
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (i < bad)
          args[params[i].key] = accepted(params[i].kind);
        else if (auto wrong = refused(params[i].kind))
          args[params[i].key] = *wrong;
      }
      auto a = call(*app, c.name, args);
      std::string want =
          "invalid args `" + std::string(params[bad].key) + "` for command `" + std::string(c.name) + "`: ";
      ASSERT_FALSE(a.ok()) << c.name << " " << args.dump();
      // Only the prefix is compared, since the reason after it depends on the kind.
      EXPECT_EQ(a.error().substr(0, want.size()), want)
          << c.name << " " << args.dump() << " -> " << a.error();
    }
  }
}

// A duplicate inside a record is refused even when JSON parsing alone would accept it. The error
// names the outer argument and the repeated field.
TEST(CommandTable, RecordsRefuseAMemberGivenTwice) {
  auto app = make_app();
  struct Case {
    const char* command;
    const char* args;  // as the page or the driver sends the text
    const char* error;
  } cases[] = {
      {"corvel_fetch", R"({"req":{"method":"GET","url":"http://127.0.0.1:1/","headers":[],"method":"POST"}})",
       "invalid args `req` for command `corvel_fetch`: duplicate field `method`"},
      {"configure_ai_provider",
       R"({"provider":"p","apiKey":"k","baseUrl":"http://127.0.0.1:1","models":[{"id":"a","name":"A"},{"id":"b","name":"B","id":"c"}]})",
       "invalid args `models` for command `configure_ai_provider`: duplicate field `id`"},
      {"save_wecom_accounts",
       R"({"accounts":[{"accountId":"a","name":"n","botId":"b","secret":"s","secret":"t"}]})",
       "invalid args `accounts` for command `save_wecom_accounts`: duplicate field `secret`"},
      // Keys with "/" and "~" survive the way the reader names members.
      {"corvel_fetch", R"({"req":{"method":"GET","url":"u","headers":[],"a/~b":1,"a/~b":2}})",
       "invalid args `req` for command `corvel_fetch`: duplicate field `a/~b`"},
      // The first bad element decides, whatever is wrong with a later one.
      {"configure_ai_provider",
       R"({"provider":"p","apiKey":"k","models":[{"id":1,"name":"A"},{"id":"b","name":"B","name":"C"}]})",
       "invalid args `models` for command `configure_ai_provider`: invalid type: integer `1`, expected a "
       "string"},
  };
  // TempHome gives the calls a temporary home, so the checks below see any file a refused call
  // might have written.
  TempHome home;
  for (const auto& c : cases) {
    RepeatedMembers repeated;
    // parse_json records each repeated member in `repeated`, and call passes that record on to
    // decoding.
    auto args = parse_json(c.args, &repeated);
    ASSERT_TRUE(args) << args.error();
    auto a = call(*app, c.command, std::move(*args), std::move(repeated));
    ASSERT_FALSE(a.ok()) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // Nothing was written by the refused edits.
  EXPECT_FALSE(std::filesystem::exists(home / ".openclaw")) << "openclaw home created";
  EXPECT_FALSE(std::filesystem::exists(home / ".ulmaro/wecom_accounts.json"));
  // Outside records a repeated member is simply the last one, as JSON readers take it.
  RepeatedMembers repeated;
  // At the top level the second "path" wins, so the read is of /dev/null and its base64 text is
  // empty.
  auto args = parse_json(R"({"path":5,"path":"/dev/null"})", &repeated);
  EXPECT_EQ(call(*app, "read_file_base64", *args, repeated).value(), "");
}

// Absent and null optional arguments decode like any other value, so the command body runs.
TEST(CommandTable, OptionalArgumentsMayBeAbsentOrNull) {
  auto app = make_app();
  // Decoding passes, so the body runs: an empty grant log and a journal without sudo lines.
  {
    TempDir data;
    // The data folder points at an empty temp dir, and journalctl is replaced by a recorded stub.
    ulmaro::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path.c_str());
    ulmaro::testing::StubTools tools({"journalctl"});
    for (auto args : {R"({})", R"({"limit":null})", R"({"limit":3})"}) {
      auto a = call(*app, "get_sysperm_audit", json::parse(args));
      ASSERT_TRUE(a.ok()) << args << ": " << a.error();
      EXPECT_EQ(*a, nlohmann::ordered_json::array()) << args;
    }
    // The last stub call carries "-n 3", so the limit of 3 reached the journal query.
    EXPECT_EQ(tools.calls().back(), "journalctl _COMM=sudo --no-pager -o short-iso -n 3");
  }
  // connect_gateway takes snake_case: a camelCase wait is simply ignored (and the empty URL fails).
  app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
  app->client->seams.probe_port = 1;
  EXPECT_EQ(
      call(*app, "connect_gateway", json::parse(R"({"startupWaitSecs":"x","startup_wait_secs":0,"url":""})"))
          .error()
          .rfind("WS connect: ", 0),
      0u);
  // Keys of the system-supplied arguments in the page's object are ignored.
  EXPECT_EQ(call(*app, "get_app_version", json::parse(R"({"app":1,"client":2})")).value(), "1.5.0");
}

// The shell hooks are replaced with lambdas that record calls. close_window and quit_app answer
// null after calling them, and quit_app exits with code 0.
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

  // A failing window hook turns its error text into the command's error.
  app->shell.window = [](WindowOp) -> Result<void> { return error("window gone"); };
  EXPECT_EQ(call(*app, "close_window", json::object()).error(), "window gone");
}

// The update check is held open on a local socket while a synchronous command is called and
// completes.
TEST(CommandTable, ABlockedAsynchronousCommandDoesNotHoldUpOthers) {
  // A version service that takes the request and answers only when the test says so.
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back for the
  // URL.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ulmaro::testing::ScopedEnv api("CORVEL_API",
                                 ("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str());
  auto app = make_app();
  auto blocked = std::make_shared<std::promise<Answer>>();
  auto blocked_f = blocked->get_future();
  // invoke runs check_update asynchronously and delivers its Answer to the callback, which fills
  // the promise.
  invoke(*app, "check_update", json::object(), [blocked](Answer a) { blocked->set_value(std::move(a)); });
  // Accepting the connection shows the update request has reached the listener before the other
  // command is tried.
  Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer);
  EXPECT_EQ(call(*app, "read_file_base64", json{{"path", "/dev/null"}}).value(), "");
  // The read completed while check_update still has no answer after 50 ms, so it was not held up.
  EXPECT_EQ(blocked_f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // An empty 404 body with Connection: close completes the reply, and check_update turns it into
  // an error.
  const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write_all(peer.get(), answer), 0);
  EXPECT_EQ(blocked_f.get().error(), "服务器返回 404 Not Found");
}
