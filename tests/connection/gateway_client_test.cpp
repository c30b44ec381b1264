// The gateway client against an in-process WebSocket peer: handshake, frames, requests, ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <csignal>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "base/fd.hpp"
#include "base/process.hpp"
#include "connection/peer.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/supervisor/stopping.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace ulmaro::testing {
namespace {

using namespace std::chrono_literals;

TEST(GatewayToken, ReadsTheStoredTokenAsTheGatewayReadsTheFile) {
  struct Case {
    const char* file;  // nullptr: no file
    std::string token;
    bool unusable = false;  // the command answers an error naming the file
  } cases[] = {
      {nullptr, ""},
      {R"({"gateway":{"auth":{"token":"  t0 "}}})", "  t0 "},
      {R"({"gateway":{"auth":{"token":"   "}}})", "   "},
      {R"({"gateway":{"auth":{"token":5}}})", ""},
      {R"({"gateway":{"auth":{}}})", ""},
      {R"({"gateway":[]})", ""},
      // What a hand edit leaves and the gateway reads.
      {"{\n  // mine\n  \"gateway\": {\"auth\": {\"token\": \"a//b\",},},\n}", "a//b"},
      {"{gateway: {auth: {token: 'a'}}} /* end */", "a"},
      {"\xEF\xBB\xBF{\"gateway\":{\"auth\":{\"token\":\"a\"}}}", "a"},
      {R"({"gateway":{"auth":{"token":"a"}}} {})", "", true},
      // Bad UTF-8 the gateway reads as U+FFFD: the token is what the gateway reads.
      {"{\"gateway\":{\"auth\":{\"token\":\"\xff\"}}}", "\xEF\xBF\xBD"},
      {"not json", "", true},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.file) write_text(home / ".openclaw/openclaw.json", c.file);
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    EXPECT_EQ(read_openclaw_token(), c.token);
    auto answer = get_openclaw_token();
    if (c.unusable) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with("配置文件 " + (home / ".openclaw/openclaw.json").string() + " "))
          << answer.error();
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.token.empty() ? "(未检测到)" : c.token);
    }
  }
}

TEST(GatewayToken, OpenclawHomeVariableWinsAndLaterEditsReachOnlyTheCommand) {
  TempHome home;
  TempDir oc;
  ScopedEnv o("OPENCLAW_HOME", (" " + oc.path.string() + " ").c_str());
  write_text(oc / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"first"}}})");
  auto app = make_app();
  write_text(oc / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"second"}}})");
  EXPECT_EQ(get_openclaw_token().value(), "second");
  EXPECT_EQ(app->client->config.get().token, "first");
}

TEST(GatewayState, FreshHandleAndDisconnectWithoutConnect) {
  PeerFixture f;
  EXPECT_EQ(f.state(), "Disconnected");
  EXPECT_EQ(f.call("disconnect_gateway").value(), "disconnected");
  EXPECT_EQ(f.state(), "Disconnected");
  EXPECT_EQ(f.call("get_channels").error(), "not connected");
  EXPECT_EQ(f.call("send_message", {{"channel", "c"}, {"content", "x"}}).error(), "not connected");
  EXPECT_EQ(f.call("gateway_rpc", {{"method", "m"}, {"params", json::object()}}).error(), "not connected");
  EXPECT_EQ(gateway_rpc_wait(*f.app->client, "m", json::object(), 5).error(), "Gateway not connected");
  EXPECT_TRUE(f.app->client->pending_requests.get().empty());
}

TEST(GatewayConnect, HandshakeSendsTheExactRequestAndConnectsOnce) {
  std::promise<std::string> request;
  Peer recording([&request](PeerConn& c) {
    request.set_value(c.handshake());
    c.serve();
  });
  PeerFixture f(&recording);
  auto a = f.connect(recording, {{"token", "  secret\"tok "}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), "connected");
  EXPECT_EQ(f.state(), "Authenticated");
  auto connected = f.rec->named("gateway:connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0], json::parse(R"({"scopes":["operator.read","operator.write","operator.admin"]})"));

  auto sent = request.get_future();
  ASSERT_TRUE(ready_within(sent));
  std::string req = sent.get();
  std::regex form(
      R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","method":"connect","params":\{"auth":\{"token":"secret\\"tok"\},"caps":\[\],"client":\{"id":"gateway-client","mode":"backend","platform":"linux","version":"1.0.0"\},"commands":\[\],"locale":"zh-CN","maxProtocol":4,"minProtocol":3,"permissions":\{\},"role":"operator","scopes":\["operator.read","operator.write","operator.admin"\],"userAgent":"corvel-desktop/1.0.0"\},"type":"req"\})");
  EXPECT_TRUE(std::regex_match(req, form)) << req;

  // Already connected: arguments are stored, nothing else happens.
  auto again = f.call("connect_gateway", {{"url", "ws://elsewhere"}, {"token", "   "}});
  EXPECT_EQ(again.value(), "already connected");
  EXPECT_EQ(f.rec->named("gateway:connected").size(), 1u);
  EXPECT_EQ(f.app->client->config.get().url, "ws://elsewhere");
  EXPECT_EQ(f.app->client->config.get().token, "secret\"tok");
  EXPECT_EQ(recording.connections(), 1);
}

// The set-up writes the token after the program started; a connect then finds it, and a token
// the caller gives still wins.
TEST(GatewayConnect, WithoutATokenArgumentTheTokenStoredAtThatMomentIsSent) {
  std::mutex mu;
  std::vector<std::string> tokens;
  // The token is noted before the hello goes out: the connect that the hello completes then finds it noted.
  Peer peer([&](PeerConn& c) {
    c.send(R"({"event":"connect.challenge","payload":{"nonce":"n"},"type":"event"})");
    auto req = json::parse(c.read().value_or(""), nullptr, false);
    if (!req.is_object()) req = json::object();
    {
      std::lock_guard lk(mu);
      tokens.push_back(req["params"]["auth"].value("token", "?"));
    }
    c.send(json{
        {"type", "res"}, {"id", req.value("id", json())}, {"ok", true}, {"payload", {{"type", "hello-ok"}}}}
               .dump());
  });
  PeerFixture f(&peer);
  ASSERT_EQ(f.app->client->config.get().token, "");
  write_text(f.home / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"late"}}})");
  ASSERT_TRUE(f.connect(peer).ok());
  (void)f.call("disconnect_gateway");
  ASSERT_TRUE(f.connect(peer, {{"token", "given"}}).ok());
  (void)f.call("disconnect_gateway");
  // A file without a token leaves the last one in use.
  write_text(f.home / ".openclaw/openclaw.json", "{}");
  ASSERT_TRUE(f.connect(peer).ok());
  std::lock_guard lk(mu);
  EXPECT_EQ(tokens, (std::vector<std::string>{"late", "given", "given"}));
}

// The gateway's answers to a missing and to a wrong token, as it words them for its own command
// line; the user is told what to do, the gateway's words kept.
TEST(GatewayConnect, TokenRefusalsSayWhatToDo) {
  const std::string no_device =
      R"({"ok":false,"error":{"code":"NOT_PAIRED","message":"device identity required","details":{"code":"DEVICE_IDENTITY_REQUIRED"}}})";
  const std::string mismatch =
      R"x({"ok":false,"error":{"code":"INVALID_REQUEST","message":"unauthorized: gateway token mismatch (provide gateway auth token)","details":{"code":"AUTH_TOKEN_MISMATCH","authReason":"token_mismatch"}}})x";
  struct {
    std::string hello;
    std::optional<std::string> token;
    std::string text;
  } cases[] = {
      {no_device, std::nullopt,
       "Authentication failed: 缺少 Gateway token：openclaw.json 中没有 gateway.auth.token。请先完成 AI "
       "服务配置（会生成 token），或在网关设置中填写 Gateway Token，然后重新连接（Gateway：device identity "
       "required）"},
      // With a token sent, the gateway means something else: its words stand alone.
      {no_device, "t", "Authentication failed: device identity required"},
      {mismatch, "wrong",
       "Authentication failed: Gateway token 不匹配：所用 token 与 openclaw.json 中的 gateway.auth.token "
       "不一致。"
       "请在网关设置中改正或清空 Gateway Token，然后重新连接（Gateway：unauthorized: gateway token mismatch "
       "(provide gateway auth token)）"},
  };
  for (const auto& c : cases) {
    Peer peer([&](PeerConn& conn) {
      conn.send("{}");
      conn.read();
      conn.send(c.hello);
      conn.read();
    });
    PeerFixture f(&peer);
    json extra = json::object();
    if (c.token) extra["token"] = *c.token;
    auto a = f.connect(peer, extra);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), c.text);
    EXPECT_EQ(f.rec->named("gateway:error"), std::vector<json>{json(c.text)});
  }
}

// The set-up writes the token while the connect's start runs (the wizard's save during a first start): the
// attempts send it, not the none the connect found when it began.
TEST(GatewayConnect, TheTokenWrittenWhileTheStartRanIsTheOneSent) {
  TokenTaker gateway;
  Peer& peer = gateway.peer;
  PeerFixture f(&peer);
  const std::filesystem::path file = f.home / ".openclaw/openclaw.json";
  write_text(file, "{}");
  f.app->client->seams.start_gateway = [&](const EventSink&) {
    write_text(file, R"({"gateway":{"auth":{"mode":"token","token":"written-meanwhile"}}})");
    return std::optional<StartedGateway>();
  };
  ASSERT_TRUE(f.connect(peer).ok());
  EXPECT_EQ(gateway.tokens(), std::vector<std::string>{"written-meanwhile"});
}

// The gateway reads its configuration as JSON5: a file a person commented links as any other. A file
// that cannot be parsed at all is named with its line at once: no gateway is started to be refused, and
// no failure speaks of a missing token.
TEST(GatewayConnect, AHandEditedConfigurationLinksAndABrokenOneIsNamedAtOnce) {
  const std::string no_device =
      R"({"ok":false,"error":{"code":"NOT_PAIRED","message":"device identity required","details":{"code":"DEVICE_IDENTITY_REQUIRED"}}})";
  std::mutex mu;
  std::vector<std::string> tokens;
  Peer peer([&](PeerConn& c) {
    c.send(R"({"event":"connect.challenge","payload":{"nonce":"n"},"type":"event"})");
    auto req = json::parse(c.read().value_or(""), nullptr, false);
    if (!req.is_object()) req = json::object();
    const std::string token = req["params"]["auth"].value("token", "");
    {
      std::lock_guard lk(mu);
      tokens.push_back(token);
    }
    json hello =
        token.empty() ? json::parse(no_device) : json{{"ok", true}, {"payload", {{"type", "hello-ok"}}}};
    hello["type"] = "res";
    hello["id"] = req.value("id", json());
    c.send(hello.dump());
    c.read();
  });
  const std::uint16_t free_port = unused_port();
  const std::string closed = "ws://127.0.0.1:" + std::to_string(free_port);
  const auto broken = [](const std::filesystem::path& file) {
    write_text(file, "{\n  \"gateway\": {\"auth\": {\"token\": \"mine\"}}\n  \"tools\": {}\n}\n");
    return "Gateway 未能启动：配置文件 " + file.string() +
           " 无法解析（第 3 行第 3 列）。修正该文件后将自动连接";
  };

  PeerFixture f(&peer);
  int starts = 0;
  f.app->client->seams.start_gateway = [&](const EventSink&) {
    ++starts;
    return std::optional<StartedGateway>();
  };
  const std::filesystem::path file = f.home / ".openclaw/openclaw.json";
  write_text(file, "{\n  // 手写的注释\n  gateway: {auth: {token: 'mine',},},\n}\n");
  ASSERT_TRUE(f.connect(peer).ok());
  (void)f.call("disconnect_gateway");
  EXPECT_EQ(starts, 1);

  const std::string text = broken(file);
  // A gateway still running on the file it read before the edit is linked to with the token in use.
  ASSERT_TRUE(f.connect(peer).ok());
  (void)f.call("disconnect_gateway");
  // With none running: the file and its line, and no start.
  f.app->client->seams.probe_port = free_port;
  auto a = f.call("connect_gateway", {{"url", closed}, {"startup_wait_secs", 120}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), text);
  EXPECT_EQ(f.rec->named("gateway:error").back(), json(text));
  EXPECT_EQ(f.call("get_gateway_diag").value(), json({{"lastError", text}, {"state", "Error"}}));
  EXPECT_EQ(starts, 1);

  // A first start whose file is broken: no token anywhere, and the gateway's "no token" is not the reason.
  PeerFixture g(&peer);
  const std::string first = broken(g.home / ".openclaw/openclaw.json");
  auto b = g.connect(peer);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), first);
  std::lock_guard lk(mu);
  EXPECT_EQ(tokens, (std::vector<std::string>{"mine", "mine", ""}));
}

TEST(WecomStatus, TheGatewaysRefusalIsAnErrorNotAnEmptySuccess) {
  std::mutex mu;
  std::string answer;
  Peer peer([&](PeerConn& c) {
    c.handshake();
    while (auto m = c.read()) {
      auto req = json::parse(*m, nullptr, false);
      if (!req.is_object()) continue;
      json frame;
      {
        std::lock_guard lk(mu);
        frame = json::parse(answer);
      }
      frame["type"] = "res";
      frame["id"] = req["id"];
      c.send(frame.dump());
    }
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  struct {
    const char* frame;
    std::string want;  // the answer's value as JSON, or the error
    bool ok;
  } cases[] = {
      {R"({"ok":false,"error":{"code":"INVALID_REQUEST","message":"unknown channel: wecom"}})",
       "获取企业微信状态失败（Gateway 返回 INVALID_REQUEST）：unknown channel: wecom", false},
      {R"({"ok":false})", "获取企业微信状态失败（Gateway 返回 ）：unknown error", false},
      {R"({"ok":true,"payload":{"channelAccounts":{"wecom":[]}}})", R"({"channelAccounts":{"wecom":[]}})",
       true},
      {R"({"ok":true})", "null", true},
      // An account off for the agent it is bound to, which the gateway no longer has: the card says so.
      {R"({"ok":true,"payload":{"channelAccounts":{"wecom":[{"accountId":"sales","enabled":false}]}}})",
       R"({"channelAccounts":{"wecom":[{"accountId":"sales","agentMissing":true,"enabled":false}]}})", true},
  };
  write_text(f.home / ".ulmaro/wecom_accounts.json", R"({"accounts":[{"accountId":"Sales","name":"销售",
    "botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/gone"}]})");
  write_text(f.home / ".openclaw/openclaw.json", R"({"agents":{"list":[{"id":"main"}]}})");
  for (const auto& c : cases) {
    {
      std::lock_guard lk(mu);
      answer = c.frame;
    }
    auto a = f.call("get_wecom_status");
    ASSERT_EQ(a.ok(), c.ok) << c.frame;
    EXPECT_EQ(a.ok() ? a.value().dump() : a.error(), c.want) << c.frame;
  }
}

// Once linked, the saved accounts the gateway's restart-loop breaker left stopped are started, each
// by its own "channels.start"; an account switched off, one not saved, one running or stopped for
// another reason is left alone. A refused or fruitless start is a failure in the log.
TEST(WecomAutostart, TheLinkStartsTheSavedAccountsTheBreakerSuppressed) {
  const std::string breaker =
      "gateway restart-loop breaker tripped: 3 unclean boot(s) within 300000ms; suppressing channel/provider "
      "account auto-start.";
  struct Case {
    const char* name;
    json start_answer;  // the "channels.start" response without type and id
    const char* log_line;
  } cases[] = {
      {"started",
       {{"ok", true}, {"payload", {{"channel", "wecom"}, {"accountId", "ops"}, {"started", true}}}},
       "wecom account ops: started by channels.start"},
      {"refused",
       {{"ok", false}, {"error", {{"code", "UNAVAILABLE"}, {"message", "no plugin"}}}},
       "wecom account ops: channels.start refused: no plugin"},
      {"not running after it",
       {{"ok", true}, {"payload", {{"channel", "wecom"}, {"accountId", "ops"}, {"started", false}}}},
       "wecom account ops: channels.start answered it is not running"},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<json> starts;
    Peer peer([&](PeerConn& conn) {
      conn.handshake();
      while (auto m = conn.read()) {
        auto req = json::parse(*m, nullptr, false);
        if (!req.is_object()) continue;
        json frame = {{"ok", true}, {"payload", json::object()}};
        if (req["method"] == "channels.status") {
          auto account = [](const char* id, bool running, json last_error) {
            return json{{"accountId", id}, {"running", running}, {"lastError", std::move(last_error)}};
          };
          frame["payload"] = {
              {"channelAccounts",
               {{"wecom", json::array({account("ops", false, breaker), account("off", false, breaker),
                                       account("stranger", false, breaker), account("fine", true, nullptr),
                                       account("broken", false, "invalid secret")})}}}};
        } else if (req["method"] == "channels.start") {
          frame = c.start_answer;
          std::lock_guard lk(mu);
          starts.push_back(req["params"]);
        }
        frame["type"] = "res";
        frame["id"] = req["id"];
        conn.send(frame.dump());
      }
    });
    PeerFixture f(&peer);
    auto saved = json::array();
    for (const char* id : {"Ops", "off", "fine", "broken"})
      saved.push_back({{"accountId", id}, {"name", id}, {"botId", "b"}, {"secret", "s"}});
    write_text(corvel_config_dir() / "wecom_accounts.json", json{{"accounts", saved}}.dump());
    write_text(openclaw_json_path(), json{{"channels",
                                           {{"wecom",
                                             {{"enabled", true},
                                              {"accounts",
                                               {{"Ops", {{"botId", "b"}}},
                                                {"off", {{"enabled", false}}},
                                                {"fine", json::object()},
                                                {"broken", json::object()},
                                                {"stranger", json::object()}}}}}}}}
                                         .dump());
    auto log = captured_log([&] {
      ASSERT_EQ(f.connect(peer).value(), "connected");
      log::flush();
    });
    std::lock_guard lk(mu);
    EXPECT_EQ(starts, (std::vector<json>{{{"accountId", "ops"}, {"channel", "wecom"}}})) << c.name;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << c.name << "\n" << log;
  }
}

// The gateway's boot behind the breaker leaves the channels out of its running configuration: it
// lists WeCom's "default" account only, and starts a saved one by hand only once openclaw.json has
// changed and it reloaded them (then listed stopped, with no word of the breaker). The link touches
// the file with a change of no meaning, waits for the reload, then starts the account.
TEST(WecomAutostart, BehindTheBreakerTheChannelIsReloadedThenTheSavedAccountStarted) {
  const std::string breaker =
      "gateway restart-loop breaker tripped: 4 unclean boot(s) within 300000ms; suppressing channel/provider "
      "account auto-start. Start a channel manually with: openclaw gateway call channels.start --params "
      "'{\"channel\":\"<id>\"}'";
  for (bool written_true : {false, true}) {
    std::mutex mu;
    std::vector<json> starts;
    bool running = false;
    Peer peer([&](PeerConn& conn) {
      conn.handshake();
      while (auto m = conn.read()) {
        auto req = json::parse(*m, nullptr, false);
        if (!req.is_object()) continue;
        // Reloaded once the file no longer holds what it held at the boot.
        const bool reloaded =
            read_text(openclaw_json_path())
                .find(written_true ? "\"enabled\":true" : "Ops\":{\"botId\":\"b\"}") == std::string::npos;
        std::lock_guard lk(mu);
        json frame = {{"ok", true}, {"payload", json::object()}};
        if (req["method"] == "channels.status") {
          json entries = json::array();
          if (!reloaded)
            entries.push_back({{"accountId", "default"},
                               {"configured", false},
                               {"running", false},
                               {"lastError", breaker}});
          else
            for (const char* id : {"ops", "off"})
              entries.push_back({{"accountId", id},
                                 {"configured", true},
                                 {"running", running && id == std::string("ops")}});
          frame["payload"] = {{"channelAccounts", {{"wecom", entries}}}};
        } else if (req["method"] == "channels.start") {
          starts.push_back(req["params"]);
          running = reloaded;
          frame["payload"] = {{"channel", "wecom"},
                              {"accountId", req["params"].value("accountId", "default")},
                              {"started", running}};
        }
        frame["type"] = "res";
        frame["id"] = req["id"];
        conn.send(frame.dump());
      }
    });
    PeerFixture f(&peer);
    auto saved = json::array();
    for (const char* id : {"Ops", "off"})
      saved.push_back({{"accountId", id}, {"name", id}, {"botId", "b"}, {"secret", "s"}});
    write_text(corvel_config_dir() / "wecom_accounts.json", json{{"accounts", saved}}.dump());
    json ops = {{"botId", "b"}};
    if (written_true) ops["enabled"] = true;
    const json doc = {
        {"channels",
         {{"wecom", {{"enabled", true}, {"accounts", {{"Ops", ops}, {"off", {{"enabled", false}}}}}}}}}};
    write_text(openclaw_json_path(), doc.dump());
    auto log = captured_log([&] {
      ASSERT_EQ(f.connect(peer).value(), "connected");
      log::flush();
    });
    std::lock_guard lk(mu);
    EXPECT_EQ(starts, (std::vector<json>{{{"accountId", "ops"}, {"channel", "wecom"}}}))
        << written_true << "\n"
        << log;
    EXPECT_NE(log.find("wecom account ops: started by channels.start"), std::string::npos) << log;
    // The same meaning: only the account's own "enabled" written out, or left out where it was true.
    json want = doc;
    if (written_true)
      want["channels"]["wecom"]["accounts"]["Ops"].erase("enabled");
    else
      want["channels"]["wecom"]["accounts"]["Ops"]["enabled"] = true;
    EXPECT_EQ(json::parse(read_text(openclaw_json_path())), want);
  }
}

// A gateway for the WeCom checks: "channels.status" answered by `status` (called with the file as it
// is), "channels.start" by `start`; the starts asked, in order. Both called under one lock. While not
// `up` it drops every connection; `fd` is the socket of the last one it took.
struct WecomPeer {
  std::mutex mu;
  std::vector<json> starts;
  int status_questions = 0;
  bool up = true;
  int fd = -1;
  std::function<json(int question)> status;
  std::function<bool(const std::string& key)> start = [](const std::string&) { return true; };
  Peer peer{[this](PeerConn& conn) {
    {
      std::lock_guard lk(mu);
      if (!up) return conn.drop();
      fd = conn.ws.next_layer().native_handle();
    }
    conn.handshake();
    while (auto m = conn.read()) {
      auto req = json::parse(*m, nullptr, false);
      if (!req.is_object()) continue;
      json frame = {{"ok", true}, {"payload", json::object()}};
      if (req["method"] == "channels.status") {
        std::lock_guard lk(mu);
        frame["payload"] = {{"channelAccounts", {{"wecom", status(++status_questions)}}}};
      } else if (req["method"] == "channels.start") {
        std::lock_guard lk(mu);
        starts.push_back(req["params"]);
        const std::string key = req["params"].value("accountId", "default");
        frame["payload"] = {{"channel", "wecom"}, {"accountId", key}, {"started", start(key)}};
      }
      frame["type"] = "res";
      frame["id"] = req["id"];
      conn.send(frame.dump());
    }
  }};
};

const std::string kBreakerText =
    "gateway restart-loop breaker tripped: 3 unclean boot(s) within 300000ms; suppressing channel/provider "
    "account auto-start.";

json wecom_entry(const std::string& id, bool running, json last_error = nullptr) {
  return {
      {"accountId", id}, {"configured", id != "default"}, {"running", running}, {"lastError", last_error}};
}

void save_account_file(std::initializer_list<const char*> ids) {
  auto saved = json::array();
  for (const char* id : ids)
    saved.push_back({{"accountId", id}, {"name", id}, {"botId", "b"}, {"secret", "s"}});
  write_text(corvel_config_dir() / "wecom_accounts.json", json{{"accounts", saved}}.dump());
}

// openclaw.json as the gateway reads it (JSON5): a trailing comma or a comment of the user's does not
// hide the saved accounts from the link's check. A comma is rewritten away by the touch the breaker's
// boot needs; a comment is never rewritten: an account listed stopped is started without a touch, and
// one the boot left out stays off with the comment named as the reason.
TEST(WecomAutostart, AFileWithACommentOrATrailingCommaIsReadAsTheGatewayReadsIt) {
  struct Case {
    const char* name;
    const char* file;
    bool left_out;  // the breaker's boot lists "default" only until the file changes
    bool started;   // channels.start asked for ops
    const char* log_line;
  } cases[] = {
      {"trailing comma, left out",
       R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b",},},},},})", true, true,
       "wecom account ops: started by channels.start"},
      {"comment, listed stopped",
       "{\n  // mine\n  "
       "\"channels\":{\"wecom\":{\"enabled\":true,\"accounts\":{\"Ops\":{\"botId\":\"b\"}}}}}",
       false, true, "wecom account ops: started by channels.start"},
      {"comment, left out",
       "{\n  // mine\n  "
       "\"channels\":{\"wecom\":{\"enabled\":true,\"accounts\":{\"Ops\":{\"botId\":\"b\"}}}}}",
       true, false, "含有手写的注释（第 2 行）"},
  };
  for (const auto& c : cases) {
    WecomPeer gw;
    const std::string boot_file = c.file;
    bool running = false;
    gw.status = [&](int) {
      const bool reloaded = !c.left_out || read_text(openclaw_json_path()) != boot_file;
      if (!reloaded) return json::array({wecom_entry("default", false, kBreakerText)});
      return json::array({wecom_entry("ops", running, running ? json() : json(kBreakerText))});
    };
    gw.start = [&](const std::string&) { return running = true; };
    PeerFixture f(&gw.peer);
    save_account_file({"Ops"});
    write_text(openclaw_json_path(), c.file);
    auto log = captured_log([&] {
      ASSERT_EQ(f.connect(gw.peer).value(), "connected");
      log::flush();
    });
    std::lock_guard lk(gw.mu);
    EXPECT_EQ(gw.starts.size(), c.started ? 1u : 0u) << c.name << "\n" << log;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << c.name << "\n" << log;
    if (std::string(c.name).starts_with("comment")) {
      EXPECT_EQ(read_text(openclaw_json_path()), c.file) << c.name;
    }
  }
}

// Behind the gateway's restart-loop breaker its boot lists the channel's "default" account only, until
// openclaw.json changes, which no link can make happen while the file holds a comment: the status the card
// shows still has every saved account, switched on or off as saved and not running, and says why and what
// the user can do. Without the breaker named, the gateway's own list is the answer.
TEST(WecomStatus, BehindTheBreakerEachSavedAccountHasItsSavedStateAndTheCardTheReason) {
  const std::string entries =
      R"("channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"},"Sales":{"botId":"b","enabled":false}}}})";
  const std::string commented = "{\n  // mine\n  " + entries + "}";
  json breaker_entry = wecom_entry("default", false, kBreakerText);
  breaker_entry["breaker"] = true;
  const json with_saved = json::array({breaker_entry,
                                       {{"accountId", "ops"},
                                        {"name", "Ops"},
                                        {"enabled", true},
                                        {"configured", true},
                                        {"running", false},
                                        {"breaker", true}},
                                       {{"accountId", "sales"},
                                        {"name", "Sales"},
                                        {"enabled", false},
                                        {"configured", true},
                                        {"running", false},
                                        {"breaker", false}}});
  struct Case {
    const char* name;
    std::string file;
    json listed;              // what the gateway lists
    json shown;               // the list the card gets
    const char* reason_part;  // in the reason the card shows; nothing: none
  } cases[] = {
      {"a comment", commented, json::array({wecom_entry("default", false, kBreakerText)}), with_saved,
       "openclaw.json 第 2 行有手写的注释"},
      {"no comment, its reload to come", "{" + entries + "}",
       json::array({wecom_entry("default", false, kBreakerText)}), with_saved,
       "乌玛罗每次连接 Gateway 时会让它重新加载"},
      {"no breaker", commented, json::array({wecom_entry("ops", true)}),
       json::array({wecom_entry("ops", true)}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    save_account_file({"Ops", "Sales"});
    write_text(openclaw_json_path(), c.file);
    json status = {{"channelAccounts", {{"wecom", c.listed}}}};
    mark_wecom_breaker(status);
    EXPECT_EQ(status["channelAccounts"]["wecom"], c.shown);
    if (!c.reason_part) {
      EXPECT_FALSE(status.contains("breaker"));
      continue;
    }
    const std::string reason = status.value("breaker", "");
    EXPECT_TRUE(reason.starts_with("Gateway 的重启保护已触发")) << reason;
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
  }

  // What the card asks for, after a link that could not make the gateway reload the commented file.
  WecomPeer gw;
  gw.status = [](int) { return json::array({wecom_entry("default", false, kBreakerText)}); };
  PeerFixture f(&gw.peer);
  save_account_file({"Ops", "Sales"});
  write_text(openclaw_json_path(), commented);
  ASSERT_EQ(f.connect(gw.peer).value(), "connected");
  auto a = f.call("get_wecom_status");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value()["channelAccounts"]["wecom"], with_saved);
  EXPECT_TRUE(a.value().contains("breaker"));
}

// The breaker's boot lists "default" only; while the link's check asks, the account is switched off,
// by hand or by a save that deletes it. The touch that makes the gateway reload never switches it on:
// it toggles only "enabled" true and absent, from the file it writes.
TEST(WecomAutostart, AnAccountSwitchedOffDuringTheStatusQuestionStaysOff) {
  for (bool by_save : {false, true}) {
    WecomPeer gw;
    gw.status = [&](int question) {
      if (question == 1) {
        if (by_save) {
          EXPECT_TRUE(save_wecom_accounts({}, std::filesystem::path("/nonexistent/plugin")));
        } else {
          write_text(
              openclaw_json_path(),
              R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b","enabled":false}}}}})");
        }
      }
      return json::array({wecom_entry("default", false, kBreakerText)});
    };
    PeerFixture f(&gw.peer);
    save_account_file({"Ops"});
    write_text(openclaw_json_path(),
               R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"}}}}})");
    ASSERT_EQ(f.connect(gw.peer).value(), "connected");
    const json doc = json::parse(read_text(openclaw_json_path()));
    EXPECT_EQ(doc["channels"]["wecom"]["accounts"]["Ops"]["enabled"], false) << by_save << doc.dump();
    std::lock_guard lk(gw.mu);
    EXPECT_TRUE(gw.starts.empty()) << by_save;
  }
}

// A save that needs a restart of the gateway (one started without the WeCom plugin) answers at once
// when the stop fails, naming it, instead of waiting for accounts that cannot come.
TEST(WecomSave, AFailedStopBeforeTheRestartIsTheAnswerAtOnce) {
  Peer peer([&](PeerConn& conn) {
    conn.handshake();
    while (auto m = conn.read()) {
      auto req = json::parse(*m, nullptr, false);
      if (!req.is_object()) continue;
      conn.send(json{{"type", "res"},
                     {"id", req["id"]},
                     {"ok", false},
                     {"error", {{"code", "INVALID_REQUEST"}, {"message", "unknown channel: wecom"}}}}
                    .dump());
    }
  });
  PeerFixture f(&peer);
  int stops = 0;
  f.app->client->seams.stop_for_restart = [&] { return ++stops, false; };
  f.app->wecom_plugin_dir = [&] { return std::optional(f.home / "plugin"); };
  ASSERT_EQ(f.connect(peer).value(), "connected");
  const auto asked = std::chrono::steady_clock::now();
  auto a =
      f.call("save_wecom_accounts",
             {{"accounts",
               json::array({{{"accountId", "ops"}, {"name", "运维"}, {"botId", "b"}, {"secret", "s"}}})}});
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("未能停止"), std::string::npos) << a.error();
  EXPECT_EQ(stops, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

// How often `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// One link of `f` to `gw`, its log captured: what it logged and how many status questions its check
// asked.
struct CountedLink {
  std::string log;
  int looks = 0;
};
CountedLink link_counting_looks(PeerFixture& f, WecomPeer& gw) {
  const auto asked = [&] {
    std::lock_guard lk(gw.mu);
    return gw.status_questions;
  };
  const int before = asked();
  CountedLink out;
  out.log = captured_log([&] {
    ASSERT_EQ(f.connect(gw.peer).value(), "connected");
    log::flush();
  });
  out.looks = asked() - before;
  return out;
}

// An account is the saved one by its key: a name changed by hand in openclaw.json (which the gateway
// lists) is logged once per check and brings no restart. A link is answered at its first look, or once
// another account's manual start is seen through.
TEST(WecomCheck, AnAccountRenamedByHandRunsAsTheSavedOneWithoutARestart) {
  WecomPeer gw;
  bool sales_running = false;
  gw.status = [&](int) {
    json ops = wecom_entry("ops", true);
    ops["name"] = "手改的名字";
    return json::array({ops, wecom_entry("sales", sales_running)});
  };
  gw.start = [&](const std::string&) { return sales_running = true; };
  PeerFixture f(&gw.peer);
  auto& seams = f.app->client->seams;
  int stops = 0;
  seams.stop_for_restart = [&] { return ++stops, true; };
  seams.gateway_identity = [] { return std::optional<std::string>("gateway-1"); };
  seams.wecom_list_wait = 0ms;
  save_account_file({"Ops", "sales"});
  write_text(openclaw_json_path(),
             R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b","name":"手改的名字"},)"
             R"("sales":{"botId":"b"}}}}})");
  const std::string line =
      "wecom account ops: the gateway lists it as 「手改的名字」 (openclaw.json), saved as 「Ops」";
  // The first link sees sales stopped twice, starts it, then sees it run; the second sees both run.
  for (int looks : {3, 1}) {
    SCOPED_TRACE(looks);
    const auto link = link_counting_looks(f, gw);
    EXPECT_EQ(link.looks, looks) << link.log;
    EXPECT_EQ(occurrences(link.log, line), 1u) << link.log;
    EXPECT_EQ(link.log.find("Gateway 未加载该账号"), std::string::npos) << link.log;
    (void)f.call("disconnect_gateway");
  }
  EXPECT_EQ(stops, 0);
}

// A gateway that does not load a saved account is restarted once: not again by a later link, nor by
// the next run of the application while the gateway that restart brought up runs; a gateway started
// anew by anything else gets its one restart. Each link is answered as soon as its one restart is
// made (or none may be), with no wait for what cannot come.
TEST(WecomCheck, AGatewayWithoutTheAccountIsRestartedOncePerGatewayProcessAcrossLinksAndRuns) {
  WecomPeer gw;
  gw.status = [](int) { return json::array({wecom_entry("default", false)}); };
  std::mutex mu;
  std::string running = "gateway-1";
  int stops = 0, made = 1;
  PeerFixture f(&gw.peer);
  const auto wire = [&] {
    auto& seams = f.app->client->seams;
    seams.wecom_list_wait = 0ms;
    seams.gateway_identity = [&] {
      std::lock_guard lk(mu);
      return std::optional(running);
    };
    seams.stop_for_restart = [&] {
      std::lock_guard lk(mu);
      ++stops;
      running = "gateway-" + std::to_string(++made);
      return true;
    };
  };
  wire();
  save_account_file({"Ops"});
  write_text(openclaw_json_path(),
             R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"}}}}})");
  struct Step {
    const char* what;
    std::function<void()> before;
    int stops;  // restarts made so far
    int looks;  // status questions of this link
  } steps[] = {
      {"the first link", [] {}, 1, 2},
      {"a link to the gateway the restart brought up", [] {}, 1, 1},
      {"the next run of the application",
       [&] {
         f.restart_app();
         wire();
       },
       1, 1},
      {"a gateway started anew by another",
       [&] {
         std::lock_guard lk(mu);
         running = "gateway-started-by-hand";
       },
       2, 2},
      {"a link to the gateway its restart brought up", [] {}, 2, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const auto [log, looks] = link_counting_looks(f, gw);
    EXPECT_EQ(looks, step.looks) << log;
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(stops, step.stops) << log;
    }
    EXPECT_NE(log.find("wecom check: not every saved account runs: 「Ops」（Ops）：Gateway 未加载该账号"),
              std::string::npos)
        << log;
    (void)f.call("disconnect_gateway");
  }
}

// The record of restarts is what keeps it to one: when it cannot be read, or a claim cannot be written
// into it, no link restarts the gateway, and the log says why.
TEST(WecomCheck, ARestartRecordThatCannotBeReadOrWrittenBarsEveryRestart) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
    const char* why;
    bool root_writes = false;  // root writes into a read-only folder all the same
  } cases[] = {
      {"a folder in its place", [](const fs::path& r) { fs::create_directories(r / "inner"); },
       "the record of its restarts cannot be read: "},
      {"a record of another making", [](const fs::path& r) { write_text(r, R"(["gateway-1"])"); },
       "the record of its restarts cannot be read: "},
      {"a folder it cannot write in",
       [](const fs::path& r) {
         fs::permissions(r.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       "the restart cannot be recorded in ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_writes && ::geteuid() == 0) continue;
    WecomPeer gw;
    gw.status = [](int) { return json::array({wecom_entry("default", false)}); };
    PeerFixture f(&gw.peer);
    int stops = 0;
    auto& seams = f.app->client->seams;
    seams.wecom_list_wait = 0ms;
    seams.gateway_identity = [] { return std::optional<std::string>("gateway-1"); };
    seams.stop_for_restart = [&] { return ++stops, true; };
    save_account_file({"Ops"});
    write_text(openclaw_json_path(),
               R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"}}}}})");
    const fs::path record = corvel_config_dir() / "wecom_restart.json";
    c.spoil(record);
    for (int link = 0; link < 4; ++link) {
      const auto [log, looks] = link_counting_looks(f, gw);
      EXPECT_NE(log.find(std::string("not restarting it: ") + c.why), std::string::npos) << log;
      (void)f.call("disconnect_gateway");
    }
    fs::permissions(record.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(stops, 0);
  }
}

// A link whose check's restart is refused has no link left: the connect answers that failure (state
// Error, gateway:error, as any failed connect), and the watch over the refused start follows, linking
// once the gateway comes up.
TEST(WecomCheck, ARestartThatLeavesNoLinkIsTheConnectsFailureAndTheWatchFollows) {
  const std::string reason = "Invalid config: plugins.entries.wecom-openclaw-plugin: Unrecognized key";
  WecomPeer gw;
  bool comes_back = false;
  gw.status = [&](int) {
    return json::array({comes_back ? wecom_entry("ops", true) : wecom_entry("default", false)});
  };
  PeerFixture f(&gw.peer);
  auto& client = *f.app->client;
  auto& seams = client.seams;
  seams.wecom_list_wait = 0ms;
  seams.gateway_identity = [] { return std::optional<std::string>("gateway-1"); };
  seams.passing_refusal_starts = 0;
  seams.watch_first_pause = 1ms;
  seams.watch_longest_pause = 1ms;
  seams.refused_again = [] { return std::optional<std::string>(); };
  // A start keeps a gateway that runs; one that was stopped comes up only once it can.
  seams.start_gateway = [&](const EventSink&) {
    std::lock_guard lk(gw.mu);
    gw.up = gw.up || comes_back;
    return std::optional<StartedGateway>();
  };
  seams.start_refusal = [&]() -> std::optional<std::string> {
    std::lock_guard lk(gw.mu);
    return gw.up ? std::nullopt : std::optional(reason);
  };
  // The gateway ends, and with it the link, as the real stop waits for the port to close.
  seams.stop_for_restart = [&] {
    int fd = -1;
    {
      std::lock_guard lk(gw.mu);
      gw.up = false;
      fd = gw.fd;
    }
    ::shutdown(fd, SHUT_RDWR);
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (auto seen = client.link_changes.count();
         client.state.get() == ConnectionState::Authenticated && std::chrono::steady_clock::now() < until;)
      seen = client.link_changes.wait_past(seen, until);
    return client.state.get() != ConnectionState::Authenticated;
  };
  save_account_file({"Ops"});
  write_text(openclaw_json_path(),
             R"({"channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"}}}}})");
  auto log = captured_log([&] {
    auto a = f.connect(gw.peer);
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.error().starts_with("Gateway 重启后未能连接：")) << a.error();
    EXPECT_EQ(f.call("get_gateway_diag").value(), json({{"lastError", a.error()}, {"state", "Error"}}));
    EXPECT_FALSE(f.rec->named("gateway:error").empty());
    EXPECT_EQ(f.rec->named("gateway:connected").size(), 1u);
    {
      std::lock_guard lk(gw.mu);
      comes_back = true;
    }
    ASSERT_TRUE(f.rec->wait_count("gateway:connected", 2));
    EXPECT_EQ(f.state(), "Authenticated");
    log::flush();
  });
  EXPECT_NE(log.find("watching the refused gateway start"), std::string::npos) << log;
}

// openclaw.json as the gateway reads it, also where ours cannot hold the whole file (Infinity): the
// saved accounts are still checked, and a touch the breaker's boot needs is refused with its reason. A
// file neither reads leaves nothing to check, and the log says why.
TEST(WecomCheck, AFileOnlyTheGatewayCanHoldWholeStillShowsTheSavedAccounts) {
  const std::string channel = R"("channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b"}}}})";
  const std::string infinity = "{" + channel + R"(,"tools":{"limit":Infinity}})";
  struct Case {
    const char* name;
    std::string file;
    bool left_out;  // the breaker's boot lists "default" only until the file changes
    std::size_t starts;
    const char* log_line;  // the file's path follows "配置文件 "
  } cases[] = {
      {"Infinity, listed stopped", infinity, false, 1, "wecom account ops: started by channels.start"},
      {"Infinity, left out", infinity, true, 0, "wecom: openclaw.json not touched: 配置文件 "},
      {"neither reads", "{" + channel + ",,}", false, 0,
       "wecom check: the saved accounts cannot be checked: 配置文件 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WecomPeer gw;
    bool running = false;
    gw.status = [&](int) {
      if (c.left_out) return json::array({wecom_entry("default", false, kBreakerText)});
      return json::array({wecom_entry("ops", running, running ? json() : json(kBreakerText))});
    };
    gw.start = [&](const std::string&) { return running = true; };
    PeerFixture f(&gw.peer);
    save_account_file({"Ops"});
    write_text(openclaw_json_path(), c.file);
    auto log = captured_log([&] {
      ASSERT_EQ(f.connect(gw.peer).value(), "connected");
      log::flush();
    });
    std::lock_guard lk(gw.mu);
    EXPECT_EQ(gw.starts.size(), c.starts) << log;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    if (c.starts == 0) {
      const auto why = std::string(c.left_out ? " 含有乌玛罗无法原样保留的内容" : " 无法解析");
      EXPECT_NE(log.find(c.log_line + openclaw_json_path().string() + why), std::string::npos) << log;
    }
    EXPECT_EQ(read_text(openclaw_json_path()), c.file);
  }
}

// A save while the gateway's start is refused: the start for the save's change is made once (by the
// save or the watch over the refused start, whichever sees it first), and when it is refused again the
// answer names the refusal; when it comes up, the save is checked as any other.
TEST(WecomSave, ASaveWhileTheStartIsRefusedNamesTheRefusal) {
  const std::string reason =
      "Invalid config: plugins.entries.wecom-openclaw-plugin.config: Unrecognized key: \"bogus\"";
  for (bool comes_up : {false, true}) {
    SCOPED_TRACE(comes_up);
    WecomPeer gw;
    gw.up = false;
    gw.status = [](int) { return json::array({wecom_entry("ops", true)}); };
    PeerFixture f(&gw.peer);
    auto& seams = f.app->client->seams;
    std::atomic<int> starts = 0;
    seams.passing_refusal_starts = 0;
    seams.refused_again = [] { return std::optional<std::string>(); };
    seams.start_inputs = [] { return read_text(openclaw_json_path()); };
    // The first start is refused; the one for the save's change comes up when it can.
    seams.start_gateway = [&](const EventSink&) {
      const int n = ++starts;
      std::lock_guard lk(gw.mu);
      gw.up = comes_up && n > 1;
      return std::optional<StartedGateway>();
    };
    seams.start_refusal = [&]() -> std::optional<std::string> {
      std::lock_guard lk(gw.mu);
      return gw.up ? std::nullopt : std::optional(reason);
    };
    f.app->wecom_plugin_dir = [&] { return std::optional(f.home / "plugin"); };
    ASSERT_FALSE(f.connect(gw.peer).ok());
    auto a =
        f.call("save_wecom_accounts",
               {{"accounts",
                 json::array({{{"accountId", "ops"}, {"name", "运维"}, {"botId", "b"}, {"secret", "s"}}})}});
    if (comes_up) {
      EXPECT_EQ(a.value(), "ok");
    } else {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), "已写入配置，但 Gateway 未能启动：" + reason);
    }
    EXPECT_EQ(starts, 2);
  }
}

TEST(GatewayConnect, EmptyTokenStillSendsAuthAndFramesAfterHelloFollowConnected) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    c.send(R"({"type":"event","event":"right.after.hello"})");
    c.serve();
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 1));
  std::lock_guard lk(f.rec->mu);
  ASSERT_GE(f.rec->events.size(), 2u);
  EXPECT_EQ(f.rec->events[0].first, "gateway:connected");
  EXPECT_EQ(f.rec->events[1].first, "gateway:event");
}

TEST(GatewayConnect, RetryableRefusalsAreRetriedOnNewSockets) {
  Peer peer([](PeerConn& c) {
    c.send("{}");
    c.read();
    if (c.index <= 2) {
      c.send(R"({"ok":false,"error":{"message":"gateway starting","retryable":true,"retryAfterMs":0}})");
      c.read();  // the client closes the refused socket itself
      return;
    }
    c.send(R"({"ok":true})");
    c.serve();
  });
  PeerFixture f(&peer);
  auto a = f.connect(peer);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(peer.connections(), 3);
  EXPECT_TRUE(f.rec->named("gateway:error").empty());
}

TEST(GatewayConnect, ThirtyRetryableRefusalsFailWithOneError) {
  Peer peer([](PeerConn& c) {
    c.send("{}");
    c.read();
    c.send(R"({"ok":false,"error":{"message":"gateway starting","retryable":true,"retryAfterMs":0}})");
    c.read();
  });
  PeerFixture f(&peer);
  auto a = f.connect(peer);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "Authentication failed: gateway starting");
  EXPECT_EQ(peer.connections(), 30);
  EXPECT_EQ(f.rec->named("gateway:error"), std::vector<json>{json(a.error())});
  EXPECT_EQ(f.state(), "Error");
}

// Each failing handshake: the command's error, one "gateway:error" with the same text, state Error.
TEST(GatewayConnect, HandshakeFailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    Peer::Script script;
    std::string text;  // exact, or a prefix when it ends with ": "
  };
  std::vector<Case> cases = {
      {"drop before challenge", [](PeerConn& c) { c.drop(); }, "No challenge received"},
      {"drop before hello",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.drop();
       },
       "No hello response"},
      {"garbage hello",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send("not json");
       },
       "Failed to parse hello: "},
      {"ok as text",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send(R"({"ok":"true"})");
       },
       "Authentication failed: unknown"},
      {"refused",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send(R"({"ok":false,"error":{"message":"invalid token"}})");
       },
       "Authentication failed: invalid token"},
      {"event first",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send(R"({"type":"event","event":"tick","payload":{}})");
       },
       "Authentication failed: unknown"},
      {"binary bad utf-8",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send_binary("\xff\xfe");
       },
       "Hello not text: "},
      {"binary json hello",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.send_binary(R"({"ok":true,"x":1})");
         c.serve();
       },
       ""},
      {"close as hello",
       [](PeerConn& c) {
         c.send("x");
         c.read();
         c.close("bye");
       },
       "Failed to parse hello: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.script);
    PeerFixture f(&peer);
    auto a = f.connect(peer);
    if (c.text.empty()) {
      EXPECT_TRUE(a.ok()) << a.error();
      continue;
    }
    ASSERT_FALSE(a.ok());
    if (c.text.ends_with(": ")) {
      EXPECT_EQ(a.error().substr(0, c.text.size()), c.text) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.text);
    }
    EXPECT_EQ(f.rec->named("gateway:error"), std::vector<json>{json(a.error())});
    EXPECT_EQ(f.state(), "Error");
  }
}

TEST(GatewayConnect, BadAddressesFailBeforeAnyHandshake) {
  Peer closed_peer([](PeerConn&) {});
  const std::uint16_t free_port = unused_port();
  for (std::string url :
       {std::string(""), std::string("wss://127.0.0.1:1"), std::string("http://127.0.0.1:1"),
        "ws://127.0.0.1:" + std::to_string(free_port), std::string("ws://127.0.0.1:1/a\r\nX: y")}) {
    SCOPED_TRACE(url);
    PeerFixture f(&closed_peer);
    auto a = f.call("connect_gateway", {{"url", url}, {"startup_wait_secs", 0}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().rfind("WS connect: ", 0), 0u) << a.error();
    EXPECT_EQ(f.app->client->config.get().url, url);
    EXPECT_EQ(f.rec->named("gateway:error").size(), 1u);
    EXPECT_EQ(f.state(), "Error");
  }
}

TEST(GatewayConnect, AGatewayThatRefusedToStartSaysWhyAtOnceAndTheDiagnosticKeepsIt) {
  const std::uint16_t free_port = unused_port();
  // Declared before the fixture: the watch that follows the refusal reads it until the fixture ends.
  const std::string reason = "Invalid config: openclaw.json:1 — channels.wecom: unknown channel id: wecom";
  PeerFixture f;
  f.app->client->seams.probe_port = free_port;
  f.app->client->seams.start_refusal = [&] { return std::optional<std::string>(reason); };
  EXPECT_EQ(f.call("get_gateway_diag").value(), json::parse(R"({"lastError":null,"state":"Disconnected"})"));
  // The port wait ends with the refusal rather than after its two minutes.
  auto a = f.call("connect_gateway", {{"url", "ws://127.0.0.1:" + std::to_string(free_port)}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "Gateway 未能启动：" + reason + "（WS connect: Connection refused）");
  EXPECT_EQ(f.rec->named("gateway:error"), std::vector<json>{a.error()});
  EXPECT_EQ(f.call("get_gateway_diag").value(), json({{"lastError", a.error()}, {"state", "Error"}}));

  // The gateway that came up later: the connection clears the error.
  Peer peer([](PeerConn& c) {
    c.handshake();
    while (c.read()) {
    }
  });
  f.app->client->seams.probe_port = peer.port();
  ASSERT_TRUE(f.connect(peer).ok());
  EXPECT_EQ(f.call("get_gateway_diag").value(), json::parse(R"({"lastError":null,"state":"Authenticated"})"));
}

// Starts that spawn nothing, counted in STARTS, the Nth refused with REFUSALS[N-1] and none past the end.
void refused_starts(GatewayClient::Seams& seams, std::atomic<int>& starts,
                    const std::vector<std::string>& refusals) {
  seams.start_gateway = [&starts](const EventSink&) {
    ++starts;
    return std::optional<StartedGateway>();
  };
  seams.start_refusal = [&starts, refusals]() -> std::optional<std::string> {
    if (starts <= static_cast<int>(refusals.size())) return refusals[starts - 1];
    return std::nullopt;
  };
}

// A doctor killed with the application leaves its lease on the agent databases for up to a minute, and the
// gateway refuses to start until it lapses: the start is made again after a pause, a few times at most; any
// other refusal stands at once.
TEST(GatewayConnect, AStartRefusedWhileADoctorsLeaseHoldsTheDatabasesIsMadeAgainAfterAPause) {
  const std::string held =
      "Agent database maintenance is in progress; retry after openclaw doctor --fix completes.";
  const std::string invalid = "Invalid config: channels.wecom: unknown channel id: wecom";
  struct Case {
    std::vector<std::string> refusals;  // what each start's gateway says; none past the end
    int starts;
    bool connected;
  };
  for (const auto& c : {Case{{held, held}, 3, true}, Case{{held, held, held, held}, 3, false},
                        Case{{invalid}, 1, false}, Case{{held, invalid}, 2, false}}) {
    SCOPED_TRACE(c.refusals.size());
    Peer peer([](PeerConn& conn) {
      conn.handshake();
      while (conn.read()) {
      }
    });
    const std::uint16_t free_port = unused_port();
    // Declared before the fixture: the watch that follows a refusal counts its starts here too.
    std::atomic<int> starts = 0;
    PeerFixture f;
    auto& seams = f.app->client->seams;
    seams.probe_port = free_port;
    seams.passing_refusal_pause = std::chrono::milliseconds(20);
    seams.passing_refusal_starts = 2;
    refused_starts(seams, starts, c.refusals);
    // The gateway that starts without a word listens; one that refused does not.
    std::string url = "ws://127.0.0.1:" + std::to_string(free_port);
    if (c.connected) url = peer.url();
    auto a = f.call("connect_gateway", {{"url", url}, {"startup_wait_secs", 0}});
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(a.ok(), c.connected) << (a.ok() ? "" : a.error());
    if (!c.connected) {
      EXPECT_EQ(a.error(),
                "Gateway 未能启动：" + c.refusals[starts - 1] + "（WS connect: Connection refused）");
    }
  }
}

// A start refused because what the gateway read changed while it started (a save during a first start)
// is made again at once, not after the pause a refusal that passes by itself gets: once, in the place of the
// connect's one start after a pause. Refused so again, the connect answers it (the watch goes on from there).
TEST(GatewayConnect, AStartRefusedForAChangeWhileItStartedIsMadeAgainAtOnceOnce) {
  const std::string changed =
      "OpenClaw plugin migration inputs changed during startup convergence; refusing to report the gateway "
      "ready. Restart OpenClaw so state migrations run against the final config and plugin inventory.";
  const std::string lease =
      "Agent database maintenance is in progress; retry after openclaw doctor --fix completes.";
  struct Case {
    std::vector<std::string> refusals;  // what each start's gateway says; none past the end
    int starts;
    bool connected;
  };
  for (const auto& c :
       {Case{{changed}, 2, true}, Case{{changed, changed}, 2, false}, Case{{changed, lease}, 2, false}}) {
    SCOPED_TRACE(c.refusals.size());
    Peer peer([](PeerConn& conn) {
      conn.handshake();
      while (conn.read()) {
      }
    });
    const std::uint16_t free_port = unused_port();
    std::atomic<int> starts = 0;
    PeerFixture f;
    auto& seams = f.app->client->seams;
    seams.probe_port = free_port;
    // The shipped count, and a pause no case may wait out.
    seams.passing_refusal_starts = GatewayClient::Seams{}.passing_refusal_starts;
    seams.passing_refusal_pause = std::chrono::hours(1);
    seams.watch_first_pause = std::chrono::hours(1);
    refused_starts(seams, starts, c.refusals);
    const std::string url = c.connected ? peer.url() : "ws://127.0.0.1:" + std::to_string(free_port);
    auto connect = std::async(std::launch::async, [&] {
      return f.call("connect_gateway", {{"url", url}, {"startup_wait_secs", 0}});
    });
    OnExit end([&] { (void)f.call("disconnect_gateway"); });
    ASSERT_TRUE(ready_within(connect)) << "the connect waits out a pause";
    auto a = connect.get();
    EXPECT_EQ(starts, c.starts);
    ASSERT_EQ(a.ok(), c.connected) << (a.ok() ? "" : a.error());
    if (!c.connected) {
      EXPECT_EQ(a.error(),
                "Gateway 未能启动：" + c.refusals[starts - 1] + "（WS connect: Connection refused）");
    }
  }
}

// A gateway that refused to start comes back without being asked: after a final refusal once its
// inputs change (an edit by hand or any command's save), after a passing one by itself; a disconnect
// ends the watch. The stand-in gateway here: a peer that drops every connection while "refusing".
struct RefusingGateway {
  std::mutex mu;
  bool refusing = true;
  bool final = false;                  // whether the same inputs would only be refused again
  int inputs = 0, refused_inputs = 0;  // openclaw.json's version now and at the refused start
  int starts = 0, looks = 0, inputs_read = 0;
  std::optional<bool> holder;          // whether what the refusal names as holding the gateway back is there
  std::chrono::milliseconds lasts{0};  // how long a start takes before its refusal
  std::vector<std::chrono::steady_clock::time_point> started, ended;  // when each start began and was over
  std::string reason;
  Peer peer{[this](PeerConn& c) {
    {
      std::lock_guard lk(mu);
      if (refusing) return c.drop();
    }
    c.handshake();
    c.serve();
  }};

  void wire(GatewayClient::Seams& seams, bool final_refusal) {
    final = final_refusal;
    seams.probe_port = peer.port();
    seams.passing_refusal_starts = 0;
    seams.watch_first_pause = std::chrono::milliseconds(20);
    seams.watch_longest_pause = std::chrono::milliseconds(40);
    seams.start_gateway = [this](const EventSink&) {
      std::chrono::milliseconds takes;
      {
        std::lock_guard lk(mu);
        ++starts;
        started.push_back(std::chrono::steady_clock::now());
        takes = lasts;
      }
      std::this_thread::sleep_for(takes);
      std::lock_guard lk(mu);
      ended.push_back(std::chrono::steady_clock::now());
      // A final refusal holds as long as the inputs are those it was given.
      if (final) refusing = inputs == refused_inputs;
      return std::optional<StartedGateway>();
    };
    seams.start_refusal = [this]() -> std::optional<std::string> {
      std::lock_guard lk(mu);
      return refusing ? std::optional(reason) : std::nullopt;
    };
    seams.refused_again = [this]() -> std::optional<std::string> {
      std::lock_guard lk(mu);
      ++looks;
      return final && refusing && inputs == refused_inputs ? std::optional(reason) : std::nullopt;
    };
    seams.start_inputs = [this] {
      std::lock_guard lk(mu);
      ++inputs_read;
      return std::to_string(inputs);
    };
    seams.refusal_holder_present = [this](const std::string&) {
      std::lock_guard lk(mu);
      return holder;
    };
  }
  template <class F>
  void change(F&& f) {
    std::lock_guard lk(mu);
    f(*this);
  }
  int count(int RefusingGateway::*what) {
    std::lock_guard lk(mu);
    return this->*what;
  }
  // Whether the watch looked `n` more times within the limit.
  bool wait_looks(int n) {
    const int until = count(&RefusingGateway::looks) + n;
    return wait_until([&] { return count(&RefusingGateway::looks) >= until; });
  }
};

TEST(GatewayRefusalWatch, AFinalRefusalIsStartedAgainOnlyOnceItsInputsChangeThenLinked) {
  RefusingGateway gw;
  gw.reason =
      "Invalid config: openclaw.json:2 — models.providers.echo.models[0]: Unrecognized key: \"bogusKey\"";
  PeerFixture f;
  gw.wire(f.app->client->seams, true);
  auto a = f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}});
  ASSERT_FALSE(a.ok());

  // The same inputs would only be refused again: the watch looks, and starts nothing.
  ASSERT_TRUE(gw.wait_looks(20));
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 1);
  EXPECT_EQ(f.rec->named("gateway:error").size(), 1u);
  EXPECT_EQ(f.call("get_gateway_diag").value()["lastError"], a.error());

  {
    std::lock_guard lk(gw.mu);
    ++gw.inputs;
  }
  ASSERT_TRUE(f.rec->wait_count("gateway:connected", 1));
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
  EXPECT_EQ(gw.peer.connections(), 2);  // the refused one, then the link
  EXPECT_EQ(f.call("get_gateway_diag").value(), json::parse(R"({"lastError":null,"state":"Authenticated"})"));
  // The link is up: the watch has ended and asks for nothing more.
  f.app->tasks.wait_idle();
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
  EXPECT_EQ(f.rec->named("gateway:connected").size(), 1u);
}

TEST(GatewayRefusalWatch, APassingRefusalIsTriedAgainWithoutAnyChangeUntilLinked) {
  RefusingGateway gw;
  gw.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
  PeerFixture f;
  gw.wire(f.app->client->seams, false);
  auto a = f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}});
  ASSERT_FALSE(a.ok());
  // Every try is a start of its own, reported as a connect's failure, until the port is let go.
  ASSERT_TRUE(f.rec->wait_count("gateway:error", 3));
  {
    std::lock_guard lk(gw.mu);
    gw.refusing = false;
  }
  ASSERT_TRUE(f.rec->wait_count("gateway:connected", 1));
  f.app->tasks.wait_idle();
  EXPECT_EQ(gw.count(&RefusingGateway::starts), static_cast<int>(f.rec->named("gateway:error").size()) + 1);
  EXPECT_EQ(f.call("get_connection_state").value(), "Authenticated");
}

TEST(GatewayRefusalWatch, ADisconnectEndsTheWatchAndALaterRefusalStartsOneAgain) {
  RefusingGateway gw;
  gw.reason = "Invalid config: channels.wecom: unknown channel id: wecom";
  PeerFixture f;
  gw.wire(f.app->client->seams, true);
  ASSERT_FALSE(f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}}).ok());
  ASSERT_TRUE(gw.wait_looks(2));
  (void)f.call("disconnect_gateway");
  f.app->tasks.wait_idle();  // the watch has ended
  {
    std::lock_guard lk(gw.mu);
    ++gw.inputs;
  }
  f.app->tasks.wait_idle();
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 1);
  EXPECT_EQ(f.rec->named("gateway:connected").size(), 0u);

  // Signed in again, refused again: a new watch, which links once the inputs change.
  {
    std::lock_guard lk(gw.mu);
    gw.refused_inputs = gw.inputs;
  }
  ASSERT_FALSE(f.call("connect_gateway").ok());
  ASSERT_TRUE(gw.wait_looks(2));
  {
    std::lock_guard lk(gw.mu);
    ++gw.inputs;
  }
  ASSERT_TRUE(f.rec->wait_count("gateway:connected", 1));
}

// The pace while a refusal stands, with every time of the seams a thousandth of the shipped one, from the
// connect's first start: the connect's own starts (one, and one more after its pause), then the watch's, one
// start per try, each at least its pause after the end of the start before (a slow start eats none of it),
// the pause doubling up to the longest and staying there. Whatever a start takes, none finds three refused
// starts over within the five minutes before it (the gateway's restart breaker).
TEST(GatewayRefusalWatch, AStandingRefusalIsStartedAgainOneStartAtATimeWithPausesGrowingToTheLongest) {
  RefusingGateway gw;
  gw.reason = "gateway already running (pid 4242); lock timeout after 5000ms";
  PeerFixture f;
  gw.wire(f.app->client->seams, false);
  auto& seams = f.app->client->seams;
  const GatewayClient::Seams shipped;
  seams.passing_refusal_starts = shipped.passing_refusal_starts;
  seams.passing_refusal_pause = shipped.passing_refusal_pause / 1000;
  seams.watch_first_pause = shipped.watch_first_pause / 1000;
  seams.watch_longest_pause = shipped.watch_longest_pause / 1000;
  seams.watch_interval = 1ms;
  ASSERT_GE(shipped.watch_longest_pause, std::chrono::minutes(5));
  const auto breaker_window = std::chrono::milliseconds(std::chrono::minutes(5)) / 1000;
  // As the gateway's, a start is over only well after it began.
  gw.lasts = 30ms;

  ASSERT_FALSE(f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}}).ok());
  const int by_connect = 1 + shipped.passing_refusal_starts;
  // The connect answers once its own starts are over; the watch's come later.
  EXPECT_GE(gw.count(&RefusingGateway::starts), by_connect);

  const int by_watch = 6;
  ASSERT_TRUE(wait_until([&] { return gw.count(&RefusingGateway::starts) >= by_connect + by_watch; }));
  std::vector<std::chrono::steady_clock::time_point> started, ended;
  gw.change([&](RefusingGateway& g) {
    started = g.started;
    ended = g.ended;
  });
  std::vector<std::chrono::milliseconds> pauses(shipped.passing_refusal_starts, seams.passing_refusal_pause);
  for (auto pause = seams.watch_first_pause; static_cast<int>(pauses.size()) < by_connect + by_watch - 1;
       pause = std::min(pause * 2, seams.watch_longest_pause))
    pauses.push_back(pause);
  EXPECT_EQ(pauses.back(), seams.watch_longest_pause);
  for (int i = 1; i < by_connect + by_watch; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(started[i] - ended[i - 1], pauses[i - 1]);
    if (i >= 3) {
      EXPECT_GT(started[i] - ended[i - 3], breaker_window);
    }
  }
  EXPECT_EQ(f.rec->named("gateway:connected").size(), 0u);
}

// The connect's own pause after a start refused for now is long (every refused start counts against the
// gateway's restart breaker), but what a user changes ends it at once, and so does the holder the refusal
// names going away once it was seen (a port let go); a disconnect ends the connect.
TEST(GatewayConnect, ThePauseBeforeTheConnectsNextStartEndsAtAChangeAFreedHolderOrADisconnect) {
  enum class Then { Change, HolderGone, Disconnect };
  for (Then then : {Then::Change, Then::HolderGone, Then::Disconnect}) {
    SCOPED_TRACE(static_cast<int>(then));
    RefusingGateway gw;
    gw.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
    gw.holder = true;
    PeerFixture f;
    gw.wire(f.app->client->seams, false);
    auto& seams = f.app->client->seams;
    seams.passing_refusal_starts = 1;
    seams.passing_refusal_pause = std::chrono::hours(1);
    seams.watch_first_pause = std::chrono::hours(1);
    seams.watch_interval = 1ms;
    auto connect = std::async(std::launch::async, [&] {
      return f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}});
    });
    // However the case ends, the hour's pause does not hold up the connect's end.
    OnExit end([&] { (void)f.call("disconnect_gateway"); });
    // The pause has begun once it has read the inputs twice (once after the start, once to compare),
    // and has asked for the holder once it compares again.
    const int reads = then == Then::HolderGone ? 3 : 2;
    ASSERT_TRUE(wait_until([&] { return gw.count(&RefusingGateway::inputs_read) >= reads; }));
    if (then == Then::Disconnect) {
      (void)f.call("disconnect_gateway");
      ASSERT_TRUE(ready_within(connect));
      auto a = connect.get();
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), kConnectCancelled);
      EXPECT_EQ(gw.count(&RefusingGateway::starts), 1);
    } else {
      gw.change([then](RefusingGateway& g) {
        if (then == Then::Change) ++g.inputs;
        if (then == Then::HolderGone) g.holder = false;
        g.refusing = false;
      });
      ASSERT_TRUE(ready_within(connect));
      auto a = connect.get();
      ASSERT_TRUE(a.ok()) << a.error();
      EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
    }
  }
}

// What a user changes is tried at once, whatever the pause and the refusal: the inputs of the start (a save,
// an edit by hand, the runtime or its plugin), or the holder a refusal names going away once it was seen.
TEST(GatewayRefusalWatch, AChangeIsStartedAtOnceWhateverThePause) {
  using Step = std::function<void(RefusingGateway&)>;
  struct Case {
    const char* name;
    bool final;
    Step still_refused;  // a change after which the gateway still refuses
    Step mended;         // one after which it comes up
  };
  const std::vector<Case> cases = {
      {"inputs after a passing refusal", false, [](RefusingGateway& g) { ++g.inputs; },
       [](RefusingGateway& g) {
         ++g.inputs;
         g.refusing = false;
       }},
      {"inputs after a final refusal", true, [](RefusingGateway& g) { g.refused_inputs = ++g.inputs; },
       [](RefusingGateway& g) { ++g.inputs; }},
      // What the watch read of the final refusal before that start says nothing of the passing one after it.
      {"inputs after a final refusal, then refused for now", true,
       [](RefusingGateway& g) {
         ++g.inputs;
         g.final = false;
         g.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
       },
       [](RefusingGateway& g) {
         ++g.inputs;
         g.refusing = false;
       }},
      {"the holder seen, then gone", false, [](RefusingGateway& g) { g.holder = false; },
       [](RefusingGateway& g) {
         g.holder = false;
         g.refusing = false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingGateway gw;
    gw.reason = c.final ? "Invalid config: channels.wecom: unknown channel id: wecom"
                        : "another gateway instance is already listening on ws://127.0.0.1:18789";
    PeerFixture f;
    gw.wire(f.app->client->seams, c.final);
    f.app->client->seams.watch_first_pause = std::chrono::hours(1);
    f.app->client->seams.watch_longest_pause = std::chrono::hours(1);
    const Step holder_there = [&](RefusingGateway& g) {
      g.holder = c.final ? std::nullopt : std::optional(true);
    };
    gw.change(holder_there);
    ASSERT_FALSE(f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}}).ok());
    ASSERT_TRUE(gw.wait_looks(5));
    ASSERT_EQ(gw.count(&RefusingGateway::starts), 1);

    // Started once at once, refused again: the hour's pause still holds after it.
    gw.change(c.still_refused);
    ASSERT_TRUE(wait_until([&] { return gw.count(&RefusingGateway::starts) >= 2; }));
    ASSERT_TRUE(gw.wait_looks(5));
    EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
    EXPECT_TRUE(f.rec->named("gateway:connected").empty());

    gw.change(holder_there);
    ASSERT_TRUE(gw.wait_looks(2));
    gw.change(c.mended);
    ASSERT_TRUE(f.rec->wait_count("gateway:connected", 1));
    EXPECT_EQ(gw.count(&RefusingGateway::starts), 3);
  }
}

// A holder the refusal names that is not there from the first look (a process long gone) brings
// nothing forward: the pace alone decides.
TEST(GatewayRefusalWatch, AHolderNeverSeenBringsNoStartForward) {
  RefusingGateway gw;
  gw.reason = "gateway already running (pid 4242); lock timeout after 5000ms";
  gw.holder = false;
  PeerFixture f;
  gw.wire(f.app->client->seams, false);
  f.app->client->seams.watch_first_pause = std::chrono::hours(1);
  ASSERT_FALSE(f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}}).ok());
  ASSERT_TRUE(gw.wait_looks(30));
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 1);
}

// A change made while a refused start is watched (the wizard's save with the port still held), followed at
// once by the page's connect: the watch starts for it, and the connect finds nothing changed since that
// start and its refusal standing, so it makes no start of its own.
TEST(GatewayRefusalWatch, OneChangeFollowedByTheConnectMakesOneStart) {
  RefusingGateway gw;
  gw.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
  gw.holder = true;
  PeerFixture f;
  gw.wire(f.app->client->seams, false);
  auto& seams = f.app->client->seams;
  seams.watch_first_pause = std::chrono::hours(1);
  seams.watch_longest_pause = std::chrono::hours(1);
  ASSERT_FALSE(f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}}).ok());
  ASSERT_TRUE(gw.wait_looks(1));
  ASSERT_EQ(gw.count(&RefusingGateway::starts), 1);

  gw.change([](RefusingGateway& g) {
    g.lasts = 50ms;
    ++g.inputs;
  });
  ASSERT_TRUE(wait_until([&] { return gw.count(&RefusingGateway::starts) >= 2; }));
  auto a = f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}});
  ASSERT_FALSE(a.ok());
  // The watch has looked again since (woken, in case it waits for the next hour).
  const int looked = gw.count(&RefusingGateway::looks);
  f.app->client->link_changes.notify();
  ASSERT_TRUE(wait_until([&] { return gw.count(&RefusingGateway::looks) != looked; }));
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
  // Ends the watch, which may wait for the next hour.
  (void)f.call("disconnect_gateway");
}

// The other order: the watch, woken by a change, waits for its turn while a connect of the page's that
// saw the same change makes its start: that start was the change's, and the watch makes none.
TEST(GatewayRefusalWatch, OneChangeSeenByTheWatchWhileTheConnectStartsMakesOneStart) {
  RefusingGateway gw;
  gw.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
  PeerFixture f;
  gw.wire(f.app->client->seams, false);
  auto& seams = f.app->client->seams;
  seams.watch_first_pause = std::chrono::hours(1);
  seams.watch_longest_pause = std::chrono::hours(1);
  // It looks only when woken.
  seams.watch_interval = std::chrono::hours(1);
  Gate gate;
  std::promise<void> arrived;
  const auto plain_start = seams.start_gateway;
  seams.start_gateway = [&, plain_start](const EventSink& events) {
    if (gw.count(&RefusingGateway::starts) == 1) {
      arrived.set_value();
      gate.wait();
    }
    return plain_start(events);
  };
  std::future<Answer> connect;
  // Opened before the page's connect and the fixture's pool are waited for, however the test leaves.
  OnExit opened([&] { gate.open(); });
  const auto read_past = [&](int seen) {
    return wait_until([&] { return gw.count(&RefusingGateway::inputs_read) > seen; });
  };
  const auto url = json{{"url", gw.peer.url()}, {"startup_wait_secs", 0}};
  ASSERT_FALSE(f.call("connect_gateway", url).ok());
  // Read once by the start, then once by the watch's first look.
  ASSERT_TRUE(read_past(1));

  gw.change([](RefusingGateway& g) { ++g.inputs; });
  const int before = gw.count(&RefusingGateway::inputs_read);
  connect = std::async(std::launch::async, [&] { return f.call("connect_gateway", url); });
  ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready);
  // The connect read the inputs before its start; the watch, woken now, reads them next.
  const int read = gw.count(&RefusingGateway::inputs_read);
  EXPECT_GT(read, before);
  f.app->client->link_changes.notify();
  ASSERT_TRUE(read_past(read));
  gate.open();
  ASSERT_TRUE(ready_within(connect));
  EXPECT_FALSE(connect.get().ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:error", 3));  // the first connect's, the page's, the watch's
  EXPECT_EQ(gw.count(&RefusingGateway::starts), 2);
  (void)f.call("disconnect_gateway");
}

// An openclaw.json nothing can read: the connect names it at once and starts nothing; the watch then
// starts nothing while it stays so, however short its pace (a change still broken is named again), and
// starts at once when the file can be read.
TEST(GatewayRefusalWatch, AnUnreadableFileIsNamedThenStartedOnceItCanBeRead) {
  std::atomic<bool> up = false;
  Peer peer([&](PeerConn& c) {
    if (!up) return c.drop();
    c.handshake();
    c.serve();
  });
  PeerFixture f(&peer);
  auto& seams = f.app->client->seams;
  std::atomic<int> starts = 0, reads = 0;
  seams.start_gateway = [&](const EventSink&) {
    ++starts;
    up = true;
    return std::optional<StartedGateway>();
  };
  seams.start_refusal = [] { return std::optional<std::string>(); };
  seams.watch_first_pause = 1ms;
  seams.watch_longest_pause = 1ms;
  seams.watch_interval = 1ms;
  const std::filesystem::path file = f.home / ".openclaw/openclaw.json";
  seams.start_inputs = [&] {
    ++reads;
    return read_text(file);
  };
  const auto named = [&](int line) {
    return "Gateway 未能启动：配置文件 " + file.string() + " 无法解析（第 " + std::to_string(line) +
           " 行第 3 列）。修正该文件后将自动连接";
  };
  const auto replace = [](const std::filesystem::path& to, const std::string& text) {
    write_text(to.string() + ".new", text);
    std::filesystem::rename(to.string() + ".new", to);
  };
  // The watch's next n looks at the file; false when it stopped looking (no watch follows the refusal).
  const auto looks = [&](int n) {
    const int until = reads + n;
    return wait_until([&] { return reads >= until; });
  };

  write_text(file, "{\n  \"gateway\": {\"auth\": {\"token\": \"mine\"}}\n  \"tools\": {}\n}\n");
  auto a = f.connect(peer);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), named(3));
  ASSERT_TRUE(looks(20)) << "the unreadable file is not watched";
  EXPECT_EQ(starts, 0);

  // Each edit replaces the file whole: the watch never reads half of one.
  replace(
      file,
      "{\n  \"gateway\": {\"auth\": {\"token\": \"mine\"}},\n  \"a\": 1,\n  \"b\": 2\n  \"tools\": {}\n}\n");
  ASSERT_TRUE(f.rec->wait_count("gateway:error", 2));
  EXPECT_EQ(f.rec->named("gateway:error").back(), json(named(5)));
  ASSERT_TRUE(looks(20)) << "the watch stopped looking";
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(f.rec->named("gateway:error").size(), 2u);

  replace(file, "{\n  \"gateway\": {\"auth\": {\"token\": \"mine\"}},\n  \"tools\": {}\n}\n");
  ASSERT_TRUE(f.rec->wait_count("gateway:connected", 1));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(f.call("get_gateway_diag").value(), json::parse(R"({"lastError":null,"state":"Authenticated"})"));
}

// A gateway that accepts connections and answers nothing (its process stopped: the kernel still accepts
// them) and one whose backlog is full (the TCP connect itself gets no answer): the connect fails within its
// limit, saying which, as any connect's failure.
TEST(GatewayConnect, AnOpeningThatGetsNoAnswerFailsAfterItsLimit) {
  for (bool full_backlog : {false, true}) {
    SCOPED_TRACE(full_backlog);
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener.get(), full_backlog ? 0 : 8), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
    // A backlog of none holds one connection nobody accepts; the next gets no answer.
    Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (full_backlog) {
      ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    PeerFixture f;
    f.app->client->seams.open_wait = 300ms;
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    auto a = f.call("connect_gateway", {{"url", url}, {"startup_wait_secs", 0}});
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), full_backlog ? "WS connect: no connection to the gateway within 300 ms"
                                      : "WS connect: the gateway accepted the connection but did not "
                                        "answer within 300 ms");
    EXPECT_EQ(f.rec->named("gateway:error"), std::vector<json>{json(a.error())});
    EXPECT_EQ(f.state(), "Error");
  }
}

// A gateway on a free port that answers its health check at once and holds each WebSocket upgrade:
// for `hold_for` after it came, and every one while `holding` (as the real gateway holds them while it
// loads its plugins, and for good when it hangs).
class SlowOpeningGateway {
 public:
  SlowOpeningGateway(std::chrono::milliseconds hold_for, bool holding)
      : hold_for_(hold_for), holding_(holding) {}
  ~SlowOpeningGateway() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
  }
  void hold(bool on) {
    {
      std::lock_guard lk(mu_);
      holding_ = on;
    }
    cv_.notify_all();
  }
  int upgrades() {
    std::lock_guard lk(mu_);
    return upgrades_;
  }
  // Whether `n` upgrades came within the limit.
  bool wait_upgrades(int n, std::chrono::seconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return upgrades_ >= n; });
  }
  const Peer& peer() const { return peer_; }

 private:
  void serve(tcp::socket& s) {
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    beast::error_code ec;
    beast::http::read(s, buf, req, ec);
    if (ec) return;  // a port probe
    if (req.target() == "/healthz") {
      beast::http::response<beast::http::string_body> res{beast::http::status::ok, 11};
      res.body() = R"({"ok":true,"status":"live"})";
      res.prepare_payload();
      beast::http::write(s, res, ec);
      return;
    }
    {
      std::unique_lock lk(mu_);
      ++upgrades_;
      cv_.notify_all();
      const auto until = std::chrono::steady_clock::now() + hold_for_;
      while (!closing_ && (holding_ || std::chrono::steady_clock::now() < until)) {
        if (holding_) {
          cv_.wait(lk);
        } else {
          cv_.wait_until(lk, until);
        }
      }
      if (closing_) return;
    }
    PeerConn c(std::move(s));
    c.ws.accept(req, ec);
    if (ec) return;
    c.handshake();
    c.serve();
  }

  const std::chrono::milliseconds hold_for_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_;
  bool closing_ = false;
  int upgrades_ = 0;
  Peer peer_{[](PeerConn&) {}, [this](tcp::socket& s) { serve(s); }};  // last: its threads use the above
};

// A process standing for the gateway a start spawned (the test's peer plays its port); ended, if it
// still runs, once the case is over.
struct SpawnedStandIn {
  pid_t pid = spawn_detached("sleep", {"600"}).value();
  StopTarget target = stop_target(std::to_string(pid), pid);
  ~SpawnedStandIn() {
    if (still_running(target)) ::kill(pid, SIGKILL);
  }
};

// After a start that spawned the gateway the connect waits for it, within its start wait and not past
// the open limit of a running gateway only: a gateway that listens answers its upgrade once its plugins
// are loaded. It stops waiting at once when that process ends, writes why it will not come up, or a
// signal stops it (a stopped one is ended, so that nothing stays stopped), and at a disconnect.
TEST(GatewayConnect, AGatewayWeStartedIsWaitedForWhileItRunsAndNoLonger) {
  enum class Then { Nothing, Disconnect, End, Refuse, Stop };
  struct Case {
    const char* name;
    bool listens;                      // its port takes connections and answers the health check
    Then then;                         // what happens once the connect waits for it
    std::optional<std::string> error;  // nothing: linked
  };
  const std::string stopped =
      "WS connect: the gateway we started was stopped (SIGSTOP) before it answered, and has been ended";
  const Case cases[] = {
      {"opens five times the open limit after its upgrade came", true, Then::Nothing, std::nullopt},
      {"a disconnect while its opening is held", true, Then::Disconnect, std::string(kConnectCancelled)},
      {"stopped while its opening is held", true, Then::Stop, stopped},
      {"ends before it listens", false, Then::End, "WS connect: Connection refused"},
      {"refuses to come up and lingers", false, Then::Refuse,
       "Gateway 未能启动：Invalid config（WS connect: Connection refused）"},
      {"stopped before it listens", false, Then::Stop, stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowOpeningGateway gw(1000ms, c.then != Then::Nothing);
    // Declared before the fixture: the watch that follows a refusal asks the seams until its pool ends.
    std::optional<SpawnedStandIn> child;
    std::atomic<bool> spawned = false, refused = false;
    PeerFixture f;
    auto& seams = f.app->client->seams;
    seams.open_wait = 200ms;
    const std::uint16_t port = c.listens ? gw.peer().port() : unused_port();
    seams.probe_port = port;
    seams.start_gateway = [&](const EventSink&) {
      child.emplace();
      spawned = true;
      return std::optional(StartedGateway{child->pid});
    };
    seams.start_refusal = [&] {
      return refused ? std::optional<std::string>("Invalid config") : std::nullopt;
    };
    // Its start wait is far longer than the case may take: only a wait that ends at once passes.
    auto answer = std::async(std::launch::async, [&] {
      return f.call("connect_gateway",
                    {{"url", "ws://127.0.0.1:" + std::to_string(port)}, {"startup_wait_secs", 30}});
    });
    for (int i = 0; i < 2000 && !spawned; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(spawned);
    if (c.listens) {
      ASSERT_TRUE(gw.wait_upgrades(1));
    }
    if (c.then == Then::End) ::kill(child->pid, SIGTERM);
    if (c.then == Then::Refuse) refused = true;
    if (c.then == Then::Stop) ::kill(child->pid, SIGSTOP);
    if (c.then == Then::Disconnect) (void)f.call("disconnect_gateway");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the connect still waits";
    auto a = answer.get();
    if (!c.error) {
      ASSERT_TRUE(a.ok()) << a.error();
      EXPECT_EQ(gw.upgrades(), 1);  // the first opening, answered past the open limit
      EXPECT_EQ(f.state(), "Authenticated");
    } else {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), *c.error);
      EXPECT_EQ(f.state(), c.then == Then::Disconnect ? "Disconnected" : "Error");
    }
    // Stopped, it was continued after its SIGTERM and has ended by it.
    if (c.then == Then::Stop) {
      EXPECT_FALSE(running_process(child->pid));
    }
    (void)f.call("disconnect_gateway");
  }
}

// The gateway the connect's start found on its way up (restarting itself, or another process's start) and
// waited for ends without a word (killed, say): the connect makes a start of its own, once, and links.
TEST(GatewayConnect, AGatewayFoundStartingThatEndsIsFollowedByAStartOfTheConnectsOwn) {
  std::atomic<int> starts = 0;
  Peer peer([&](PeerConn& c) {
    // Only the gateway the connect's own start brought up opens.
    if (starts < 2) return c.drop();
    c.handshake();
    c.serve();
  });
  SpawnedStandIn found;
  PeerFixture f(peer);
  auto& seams = f.app->client->seams;
  seams.open_wait = 200ms;
  seams.start_gateway = [&](const EventSink&) {
    if (++starts > 1) return std::optional<StartedGateway>();
    return std::optional(StartedGateway{found.pid, false});
  };
  auto answer = std::async(std::launch::async, [&] {
    return f.call("connect_gateway", {{"url", peer.url()}, {"startup_wait_secs", 30}});
  });
  ASSERT_TRUE(wait_until([&] { return starts > 0; }));
  ::kill(found.pid, SIGTERM);
  ASSERT_TRUE(ready_within(answer)) << "the connect still waits";
  auto a = answer.get();
  EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(starts, 2);
}

// The runtime's gateway that takes the connection and opens no WebSocket within the limit is hung: the
// connect stops it and starts anew, once. A peer that is not the runtime's gateway is left alone (the
// stop finds none). The gateway the connect's own start left it to wait for gets the start wait, and
// answering nothing through it is stopped: one found on its way up is replaced, once; one the connect
// started is not started again, and the answer says how long it was waited for.
TEST(GatewayConnect, AHungGatewayOfTheRuntimeIsStoppedAndStartedAnewOncePerConnect) {
  struct Case {
    const char* name;
    bool runtimes;                // the stop finds the runtime's gateway listening
    bool opens_after_stop;        // the gateway started anew opens
    std::optional<bool> spawned;  // what the connect's first start left to wait for: one it spawned, or
                                  // one found starting; nothing: it found one listening
    int stops, starts;
    std::optional<std::string> error;  // the start of the answer; nothing: linked
  };
  const std::string hung = "WS connect: the gateway accepted the connection but did not answer within ";
  const std::string ours_silent =
      "WS connect: the gateway we started answered nothing within 1 s and has been stopped";
  const Case cases[] = {
      {"the runtime's, the new one opens", true, true, std::nullopt, 1, 2, std::nullopt},
      {"the runtime's, the new one hangs as well", true, false, std::nullopt, 1, 2, hung},
      {"not the runtime's", false, true, std::nullopt, 1, 1, hung},
      {"the one this connect started", true, true, true, 0, 1, ours_silent},
      {"one found starting, the new one opens", true, true, false, 0, 2, std::nullopt},
      {"one found starting, the new one answers nothing as well", true, false, false, 0, 2, ours_silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowOpeningGateway gw(0ms, true);
    int stops = 0, starts = 0;
    std::vector<std::unique_ptr<SpawnedStandIn>> children;
    PeerFixture f(gw.peer());
    auto& seams = f.app->client->seams;
    seams.open_wait = 200ms;
    seams.start_gateway = [&](const EventSink&) {
      ++starts;
      if (!c.spawned) return std::optional<StartedGateway>();
      // After the first (found starting, then stopped), the connect's own spawn.
      if (starts > 1) gw.hold(!c.opens_after_stop);
      children.push_back(std::make_unique<SpawnedStandIn>());
      return std::optional(StartedGateway{children.back()->pid, starts > 1 || *c.spawned});
    };
    seams.stop_hung_gateway = [&] {
      ++stops;
      if (c.runtimes) gw.hold(!c.opens_after_stop);
      return c.runtimes;
    };
    std::optional<Answer> answer;
    const std::string log = captured_log([&] {
      answer =
          f.call("connect_gateway", {{"url", gw.peer().url()}, {"startup_wait_secs", c.spawned ? 1 : 0}});
    });
    const Answer& a = *answer;
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(starts, c.starts);
    ASSERT_EQ(a.ok(), !c.error) << (a.ok() ? "" : a.error());
    if (c.error) {
      EXPECT_TRUE(a.error().starts_with(*c.error)) << a.error();
    }
    // Every gateway waited for that answered nothing through its start wait was stopped.
    for (std::size_t i = 0; i < children.size(); ++i) {
      const bool silent = i + 1 < children.size() || c.error;
      EXPECT_EQ(still_running(children[i]->target), !silent) << i;
    }
    EXPECT_EQ(
        log.find(
            "connect: the runtime's gateway is hung (WS connect: the gateway accepted the connection but "
            "did not answer within 200 ms); starting it anew") != std::string::npos,
        c.stops == 1 && c.runtimes)
        << log;
    EXPECT_EQ(log.find("is not the runtime's gateway: left alone") != std::string::npos,
              c.stops == 1 && !c.runtimes)
        << log;
    (void)f.call("disconnect_gateway");
  }
}

// A disconnect while a connect is still under way: the connect makes no link and no watch follows it;
// its answer says why, and the state stays the disconnect's.
TEST(GatewayRefusalWatch, ADisconnectEndsAConnectUnderWay) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    RefusingGateway gw;
    gw.reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
    gw.refusing = refused;
    Gate release;
    std::atomic<int> starts = 0;
    PeerFixture f;
    gw.wire(f.app->client->seams, false);
    auto& seams = f.app->client->seams;
    seams.watch_first_pause = 1ms;
    seams.start_gateway = [&](const EventSink&) {
      ++starts;
      release.wait();
      return std::optional<StartedGateway>();
    };
    auto connect = std::async(std::launch::async, [&] {
      return f.call("connect_gateway", {{"url", gw.peer.url()}, {"startup_wait_secs", 0}});
    });
    OnExit released([&] { release.open(); });
    ASSERT_TRUE(wait_until([&] { return starts > 0; }));
    (void)f.call("disconnect_gateway");
    release.open();
    ASSERT_TRUE(ready_within(connect));
    auto a = connect.get();
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), kConnectCancelled);
    f.app->tasks.wait_idle();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(f.state(), "Disconnected");
    EXPECT_TRUE(f.rec->named("gateway:connected").empty());
    EXPECT_TRUE(f.rec->named("gateway:error").empty());
  }
}

// The page's connect and the watch's may meet: one runs after the other, and the second finds the
// link the first made instead of opening a second connection.
TEST(GatewayConnect, ConcurrentConnectsOpenOneConnection) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    c.serve();
  });
  PeerFixture f(peer);
  Gate release;
  std::atomic<int> starts = 0;
  f.app->client->seams.start_gateway = [&](const EventSink&) {
    if (starts++ == 0) release.wait();
    return std::optional<StartedGateway>();
  };
  auto first = std::async(std::launch::async, [&] { return f.connect(peer); });
  std::future<Answer> second;
  // Opened before either connect is waited for: the second waits its turn behind the first.
  OnExit released([&] { release.open(); });
  ASSERT_TRUE(wait_until([&] { return starts > 0; }));
  second = std::async(std::launch::async, [&] { return f.connect(peer); });
  // Time for the second to arrive while the first still starts the gateway: it waits its turn
  // (without one it would start and connect on its own).
  std::this_thread::sleep_for(100ms);
  release.open();
  ASSERT_TRUE(ready_within(first));
  ASSERT_TRUE(ready_within(second));
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), "connected");
  EXPECT_EQ(b.value(), "already connected");
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(f.rec->named("gateway:connected").size(), 1u);
}

TEST(GatewayConnect, ArgumentsOfTheWrongTypeAreRefusedByTheTable) {
  PeerFixture f;
  EXPECT_EQ(f.call("connect_gateway", {{"url", 5}})
                .error()
                .rfind("invalid args `url` for command `connect_gateway`", 0),
            0u);
  EXPECT_EQ(f.state(), "Disconnected");
}

TEST(GatewayFrames, EveryJsonFrameIsForwardedInOrderAndNothingElse) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    c.send("not json");
    c.send("[1,2]");
    c.send_binary("{\"binary\":true}");
    c.send(R"({"type":"event","event":"chat"})");
    c.send(R"({"type":"event","event":"session.message","payload":{"state":"delta"}})");
    c.send(R"({"type":"res","id":7,"ok":true})");
    c.send(R"({"type":"res","id":"nobody","ok":true,"payload":1})");
    c.send(R"( {"z": 1,   "a":[true]} )");
    c.send(R"({"n":123456789012345678901234567890})");
    c.send(std::string(2000, '[') + std::string(2000, ']'));
    c.send("\"last\"");
    c.serve();
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 8));
  std::this_thread::sleep_for(100ms);
  auto events = f.rec->named("gateway:event");
  std::vector<json> want = {
      json::parse("[1,2]"),
      json::parse(R"({"type":"event","event":"chat"})"),
      json::parse(R"({"type":"event","event":"session.message","payload":{"state":"delta"}})"),
      json::parse(R"({"type":"res","id":7,"ok":true})"),
      json::parse(R"({"type":"res","id":"nobody","ok":true,"payload":1})"),
      json::parse(R"({"z":1,"a":[true]})"),
      json::parse(R"({"n":123456789012345678901234567890})"),
      json("last")};
  EXPECT_EQ(events, want);
  EXPECT_EQ(f.state(), "Authenticated");
}

// Node writes half a surrogate pair as an escape when it cuts a text by UTF-16 length. The page gets
// the frame as sent (its parser reads it); a waiter and a sink that takes values get U+FFFD.
TEST(GatewayFrames, ALoneSurrogateEscapeReachesThePageAndTheWaiter) {
  const std::string final_event =
      R"({"event":"chat","payload":{"state":"final","message":{"content":[{"type":"text","text":"cut \ud83d"}]}},"type":"event"})";
  Peer peer([&](PeerConn& c) {
    c.handshake();
    c.send(final_event);
    while (auto m = c.read()) {
      auto j = json::parse(*m);
      c.send(R"({"type":"res","id":)" + j["id"].dump() + R"(,"ok":true,"payload":{"name":"\udc00 x"}})");
    }
  });
  PeerFixture f(&peer);
  // The connection task keeps its copy of the sink past this scope.
  struct Texts {
    std::mutex mu;
    std::vector<std::string> got;
  };
  auto seen = std::make_shared<Texts>();
  f.app->events.emit_text = [seen](std::string_view name, std::string_view text) {
    std::lock_guard lk(seen->mu);
    if (name == "gateway:event") seen->got.emplace_back(text);
  };
  ASSERT_TRUE(f.connect(peer).ok());
  auto r = gateway_rpc_wait(*f.app->client, "agents.list", json::object(), 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["payload"]["name"], "\xEF\xBF\xBD x");
  std::vector<std::string> texts;
  {
    std::lock_guard lk(seen->mu);
    texts = seen->got;
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], final_event);
  EXPECT_NE(texts[1].find(R"("\udc00 x")"), std::string::npos) << texts[1];

  EventSink by_value;
  std::vector<json> values;
  by_value.emit = [&](std::string_view, const json& v) { values.push_back(v); };
  by_value.event_text("gateway:event", texts[0]);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["payload"]["message"]["content"][0]["text"], "cut \xEF\xBF\xBD");
}

TEST(GatewayRequests, FramesAreCompactSortedAndAnsweredById) {
  Peer peer([&](PeerConn& c) {
    c.handshake();
    while (auto m = c.read()) {
      auto j = json::parse(*m);
      if (j["method"] == "fail") {
        c.send(json{{"type", "res"},
                    {"id", j["id"]},
                    {"ok", false},
                    {"error", {{"code", "UNAVAILABLE"}, {"message", "no"}}}}
                   .dump());
      } else if (j["method"] == "twice") {
        c.send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}, {"payload", 1}}.dump());
        c.send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}, {"payload", 2}}.dump());
      } else if (j["method"] != "silent") {
        c.send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}, {"payload", {{"echo", j["method"]}}}}
                   .dump());
      }
    }
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  auto& client = *f.app->client;

  EXPECT_EQ(request_frame("i", "agents.list", json::object()),
            R"({"id":"i","method":"agents.list","params":{},"type":"req"})");
  EXPECT_EQ(request_frame("i", "m", {{"b", 1}, {"a", {{"d", 1}, {"c", nullptr}}}}),
            R"({"id":"i","method":"m","params":{"a":{"c":null,"d":1},"b":1},"type":"req"})");

  auto sent = f.call("gateway_rpc", {{"method", "agents.list"}, {"params", json::object()}});
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.value().dump().substr(0, 7), R"({"id":")");
  EXPECT_EQ(sent.value()["sent"], true);
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 1));
  EXPECT_EQ(f.rec->named("gateway:event")[0]["id"], sent.value()["id"]);

  auto ok = gateway_rpc_wait(client, "x", json::object(), 5);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value()["payload"]["echo"], "x");

  auto refused = gateway_rpc_wait(client, "fail", nullptr, 5);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value()["error"]["code"], "UNAVAILABLE");

  auto first = gateway_rpc_wait(client, "twice", json::array(), 5);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value()["payload"], 1);

  auto late = gateway_rpc_wait(client, "silent", json::object(), 1);
  EXPECT_EQ(late.error(), "RPC timeout after 1s");
  EXPECT_TRUE(client.pending_requests.get().empty());
  // Both answers to "twice" were forwarded, the second unmatched.
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 5));
}

TEST(GatewayRequests, AWaiterGetsTheFrameAsTheGeneralReaderReadsIt) {
  // Each request's method names the payload text the peer answers with.
  Peer peer([&](PeerConn& c) {
    c.handshake();
    while (auto m = c.read()) {
      auto j = json::parse(*m);
      c.send(R"({"type":"res","id":)" + j["id"].dump() + R"(,"ok":true,"payload":)" +
             j["method"].get<std::string>() + "}");
    }
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string payloads[] = {
      R"({"n":-5,"u":18446744073709551615,"f":1.25e-3,"s":"中文\u0000\"","b":[true,false,null],"o":{}})",
      R"({"k":1,"k":2})",
      R"([18446744073709551616, 1])",  // past 64 bits: the general reader alone can read it
      R"("")",
      deep,
  };
  for (const auto& payload : payloads) {
    auto r = gateway_rpc_wait(*f.app->client, payload, json::object(), 5);
    ASSERT_TRUE(r.ok()) << payload << ": " << r.error();
    if (payload == deep) {
      EXPECT_TRUE(r->is_null()) << "a response too deep for the reader arrives as null";
      continue;
    }
    auto want =
        parse_json(R"({"type":"res","id":)" + (*r)["id"].dump() + R"(,"ok":true,"payload":)" + payload + "}");
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(*r, *want) << payload;
  }
}

TEST(GatewayRequests, ManyConcurrentSendsArriveWholeWithDistinctIds) {
  Peer* self = nullptr;
  Peer peer([&self](PeerConn& c) {
    c.handshake();
    while (auto m = c.read()) self->record(*m);
  });
  self = &peer;
  // Before the fixture: answers still under way when a check fails come before its pool ends.
  std::mutex mu;
  std::set<std::string> ids;
  std::atomic<int> done{0};
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  constexpr int n = 500;
  for (int i = 0; i < n; ++i)
    invoke(*f.app, "gateway_rpc", {{"method", "m"}, {"params", {{"i", i}}}}, [&](Answer a) {
      std::lock_guard lk(mu);
      if (a.ok()) ids.insert(a.value()["id"].get<std::string>());
      ++done;
    });
  ASSERT_TRUE(peer.wait_received(n));
  ASSERT_TRUE(wait_until([&] { return done >= n; }));
  EXPECT_EQ(ids.size(), std::size_t(n));
  std::set<std::string> at_peer;
  for (auto& m : peer.received()) at_peer.insert(json::parse(m)["id"].get<std::string>());
  EXPECT_EQ(at_peer, ids);
}

// The wait blocks only its own command thread; the connection runs on threads of its own.
TEST(GatewayRequests, AwaitedRequestAnswersOnATwoThreadPoolWhileTheOtherThreadBlocks) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    c.serve();
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  TaskPool pool(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.post([released] { released.wait(); });
  std::promise<Result<json>> answer;
  pool.post([&] { answer.set_value(gateway_rpc_wait(*f.app->client, "ping", json::object(), 20)); });
  auto fut = answer.get_future();
  ASSERT_EQ(fut.wait_for(15s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["payload"]["echo"], "ping");
  release.set_value();
  pool.wait_idle();
}

TEST(GatewayEnd, CloseReportsDisconnectedAndLaterSendsFailClosed) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    c.close("bye");
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:disconnected", 1));
  EXPECT_EQ(f.rec->named("gateway:disconnected")[0], nullptr);
  EXPECT_EQ(f.state(), "Disconnected");
  EXPECT_EQ(f.call("gateway_rpc", {{"method", "m"}, {"params", {}}}).error(), "channel closed");
  EXPECT_EQ(gateway_rpc_wait(*f.app->client, "m", {}, 5).error(), "Send failed: channel closed");
  EXPECT_TRUE(f.app->client->pending_requests.get().empty());
  EXPECT_TRUE(f.rec->named("gateway:error").empty());
}

TEST(GatewayEnd, ADroppedSocketIsAReadErrorAndTheNextConnectWorks) {
  Peer peer([](PeerConn& c) {
    c.handshake();
    if (c.index == 1) {
      c.drop();
      return;
    }
    c.serve();
  });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:error", 1));
  EXPECT_EQ(f.state(), "Error");
  EXPECT_EQ(f.connect(peer).value(), "connected");
  EXPECT_TRUE(gateway_rpc_wait(*f.app->client, "m", {}, 5).ok());
}

// A disconnect lets go of its link: the socket is closed, and nothing that link brings later reaches
// the page or changes the state. After three connect / disconnect rounds one event of the gateway
// (sent on every connection it holds) reaches the page once.
TEST(GatewayEnd, ADisconnectLetsGoOfTheLinkItsEventsAndItsEnd) {
  struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    std::set<int> ended;
    bool wait(int index) {
      std::unique_lock lk(mu);
      return cv.wait_for(lk, 20s, [&] { return ended.count(index) > 0; });
    }
  } ends;
  Gate go;
  Peer peer([&ends, &go](PeerConn& c) {
    c.handshake();
    go.wait();
    c.send(R"({"type":"event","event":"tick"})");
    c.serve();
    std::lock_guard lk(ends.mu);
    ends.ended.insert(c.index);
    ends.cv.notify_all();
  });
  OnExit opened([&] { go.open(); });
  PeerFixture f(&peer);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(f.connect(peer).value(), "connected");
    EXPECT_EQ(f.call("disconnect_gateway").value(), "disconnected");
  }
  ASSERT_EQ(f.connect(peer).value(), "connected");
  go.open();
  for (int index = 1; index <= 3; ++index)
    EXPECT_TRUE(ends.wait(index)) << "connection " << index << " left open";
  // The live link's event came before the answer on the same socket.
  ASSERT_TRUE(gateway_rpc_wait(*f.app->client, "m", {}, 5).ok());
  // The page gets every frame, answers too: most have no "event" at all.
  auto frames = f.rec->named("gateway:event");
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                          [](const json& e) {
                            auto event = e.find("event");
                            return event != e.end() && *event == "tick";
                          }),
            1);
  EXPECT_EQ(f.state(), "Authenticated");

  EXPECT_EQ(f.call("disconnect_gateway").value(), "disconnected");
  EXPECT_TRUE(ends.wait(4));
  EXPECT_EQ(f.state(), "Disconnected");
  EXPECT_TRUE(f.rec->named("gateway:error").empty());
  EXPECT_TRUE(f.rec->named("gateway:disconnected").empty());
}

// A task of an earlier connection ends after a new connect: the live connection keeps its state.
TEST(GatewayEnd, AnEarlierConnectionsEndLeavesTheNewOneAlone) {
  Gate go;
  Peer peer([&go](PeerConn& c) {
    c.handshake();
    if (c.index == 1) {
      go.wait();
      c.drop();
      return;
    }
    c.serve();
  });
  OnExit opened([&] { go.open(); });
  PeerFixture f(&peer);
  ASSERT_TRUE(f.connect(peer).ok());
  EXPECT_TRUE(f.call("disconnect_gateway").ok());
  ASSERT_TRUE(f.connect(peer).ok());
  go.open();
  // The old socket's end is seen by the time a request on the new one has gone round.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(gateway_rpc_wait(*f.app->client, "m", {}, 5).ok());
  EXPECT_EQ(f.state(), "Authenticated");
  EXPECT_TRUE(f.rec->named("gateway:error").empty());
  EXPECT_EQ(f.call("connect_gateway", {{"startup_wait_secs", 0}}).value(), "already connected");
}

}  // namespace
}  // namespace ulmaro::testing
