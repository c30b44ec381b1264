// openclaw.json as the gateway reads it (JSON5): a hand edit with comments or trailing commas is read
// by every command, written only where the rewrite loses nothing; a file that cannot be parsed is named
// with its line by every command that shows it, and nothing of ours writes over it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "connection/peer.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A hand edit the gateway accepts: the trailing comma after the last member.
const std::string kTrailingComma = R"({
  "agents": {"defaults": {"model": {"primary": "deepseek/deepseek-v4-pro"}}},
  "models": {"providers": {"deepseek": {"apiKey": "sk-abcdef123456", "models": [{"id": "deepseek-v4-pro"}]}}},
}
)";

// The same with the user's notes.
const std::string kCommented = R"({
  "agents": {"defaults": {"model": {"primary": "deepseek/deepseek-v4-pro"}}},
  // 备用的 key: sk-old-123456
  "models": {"providers": {"deepseek": {"apiKey": "sk-abcdef123456", "models": [{"id": "deepseek-v4-pro"}]}}},
}
)";

// A hand edit nobody reads: the comma after the first member forgotten.
const std::string kMissingComma = R"({
  "agents": {"defaults": {"model": {"primary": "deepseek/deepseek-v4-pro"}}}
  "models": {"providers": {"deepseek": {"apiKey": "sk-abcdef123456", "models": [{"id": "deepseek-v4-pro"}]}}}
}
)";

// Every file of the folder with its bytes: a rewrite, a temporary file or a journal left behind shows.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = read_text(e.path());
  return files;
}

// One command through the headless driver, as the page's bridge runs it: the answer's envelope.
json driver(const std::string& name, const json& args) {
  auto r = run({ULMARO_CMD, name, args.dump()});
  auto nl = r.out.rfind('\n', r.out.size() - 2);
  return json::parse(nl == std::string::npos ? r.out : r.out.substr(nl + 1));
}

}  // namespace

const std::pair<const char*, json> kReaders[] = {
    {"list_ai_providers", json::object()},     {"get_ai_provider_config", json::object()},
    {"has_ai_provider", json::object()},       {"get_agent_model", {{"agentId", "main"}}},
    {"get_web_search_config", json::object()}, {"get_openclaw_token", json::object()},
};
const std::pair<const char*, json> kWriters[] = {
    {"configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-new-1234567"}}},
    {"update_ai_provider_key", {{"provider", "deepseek"}, {"apiKey", "sk-new-1234567"}}},
    {"delete_ai_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
    {"set_default_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
    {"set_agent_model", {{"agentId", "main"}, {"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
    {"configure_web_search", {{"tavilyKey", "tvly-123456789"}}},
    // Removing every account needs no plugin, so it reaches openclaw.json.
    {"save_wecom_accounts", {{"accounts", json::array()}}},
};

TEST(UnparsableConfig, EveryReaderNamesTheFileAndEveryWriterRefusesWithTheSameText) {
  const struct {
    std::string text;
    std::string where;  // what the answer says of the place or the cause
  } files[] = {
      {kMissingComma, "（第 3 行第 3 列）"},
      {"{\n  \"agents\": {},\n  \"tools\": {},,\n}\n", "（第 3 行第 15 列）"},
      // An ill-formed byte between tokens: the gateway reads it as U+FFFD and refuses it there.
      {"{\"k\": 1 \xFF}", "（第 1 行第 9 列）"},
      // A NUL byte between tokens: what follows it is no less part of the file.
      {std::string("{\n  \"agents\": {}\n}\n\0{\"tools\": {}}", 32), "（第 4 行第 1 列）"},
  };
  for (const auto& f : files) {
    TempHome t{{.openclaw_home_here = true}};
    const fs::path file = t / ".openclaw/openclaw.json";
    write_text(file, f.text);
    const auto before = snapshot(t / ".openclaw");
    const std::string text = "配置文件 " + file.string() + " 无法解析" + f.where + "。请修正该文件后重试";
    for (const auto& [name, args] : kReaders) {
      SCOPED_TRACE(std::string(name) + " " + f.where);
      EXPECT_EQ(driver(name, args), json({{"error", text}, {"ok", false}}));
    }
    for (const auto& [name, args] : kWriters) {
      SCOPED_TRACE(std::string(name) + " " + f.where);
      EXPECT_EQ(driver(name, args), json({{"error", text}, {"ok", false}}));
    }
    EXPECT_EQ(snapshot(t / ".openclaw"), before);
    EXPECT_FALSE(fs::exists(t / ".ulmaro/wecom_accounts.json"));
    EXPECT_FALSE(fs::exists(t / ".ulmaro/wecom_accounts.json.next"));
  }
}

TEST(HandEditedConfig, EveryReaderReadsItAndWritesRefuseOnlyWhereCommentsWouldBeLost) {
  for (const std::string* text : {&kTrailingComma, &kCommented}) {
    TempHome t{{.openclaw_home_here = true}};
    const fs::path file = t / ".openclaw/openclaw.json";
    write_text(file, *text);
    EXPECT_EQ(driver("has_ai_provider", json::object()), json({{"ok", true}, {"value", true}}));
    EXPECT_EQ(driver("get_agent_model", {{"agentId", "main"}})["value"]["model"], "deepseek/deepseek-v4-pro");
    for (const auto& [name, args] : kReaders) {
      SCOPED_TRACE(name);
      EXPECT_EQ(driver(name, args)["ok"], true);
    }
    if (text == &kCommented) {
      const auto before = snapshot(t / ".openclaw");
      const std::string refusal =
          "配置文件 " + file.string() +
          " 含有手写的注释（第 3 行）。写回该文件会丢掉这些注释，乌玛罗没有写入；请删除注释后重试";
      // A writer with nothing to change here (the default model set again, no WeCom channel to drop) answers
      // in its own words and writes nothing; every other one refuses.
      const std::set<std::string> unchanged = {"delete_ai_model", "set_default_model", "save_wecom_accounts"};
      for (const auto& [name, args] : kWriters) {
        SCOPED_TRACE(name);
        const json answer = driver(name, args);
        if (!unchanged.contains(name)) {
          EXPECT_EQ(answer, json({{"error", refusal}, {"ok", false}}));
        }
        EXPECT_EQ(snapshot(t / ".openclaw"), before);
      }
    } else {
      // A trailing comma carries nothing: the file is written as strict JSON, every value kept.
      EXPECT_EQ(driver("set_default_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}})["ok"],
                true);
      const json doc = json::parse(read_text(file));
      EXPECT_EQ(doc["models"]["providers"]["deepseek"]["apiKey"], "sk-abcdef123456");
      EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "deepseek/deepseek-v4-pro");
    }
  }
}

// Each of these wants to write here (the token, the exec mode, the compaction defaults, the WeCom save).
TEST(UnparsableConfig, GatewayStartStepsLeaveItAsItIs) {
  for (const std::string* text : {&kMissingComma, &kCommented}) {
    TempHome t{{.openclaw_home_here = true}};
    write_text(t / ".openclaw/openclaw.json", *text);
    // A WeCom save killed before it wrote openclaw.json: finishing it would edit the file.
    write_text(t / ".ulmaro/wecom_accounts.json.next", R"({"accounts":[]})");
    const auto before = snapshot(t / ".openclaw");
    ensure_gateway_local_access();
    ensure_exec_full_access();
    ensure_compaction_defaults();
    ensure_plugin_entries();
    cleanup_legacy_chrome_mcp();
    EXPECT_EQ(snapshot(t / ".openclaw"), before);
  }
}

// Files the gateway reads holding what no document of ours can hold: every command that shows the file
// reads what could be read of it, as the token is, no writer touches it (each names the place), and a
// connect starts the gateway on it (it refused to before).
TEST(UnrepresentableConfig, TheGatewayStartsOnItAndNoWriterOfOursTouchesIt) {
  const std::string token = "  \"gateway\": {\"auth\": {\"mode\": \"token\", \"token\": \"tok-123\"}},\n";
  const struct {
    std::string text;
    std::string what;
  } files[] = {
      {"{\n" + token + "  \"models\": {\"x\": Infinity}\n}\n", "第 3 行第 19 列：Infinity 或 NaN"},
      {"{\n" + token + "  \"max\": 1e400\n}\n", "第 3 行第 10 列：超出范围的数字"},
      {"{\n" + token + "  \"note\": \"\\ud800\"\n}\n", "第 3 行第 12 列：不成对的代理项转义"},
      {"{\n" + token + "  模型: {}\n}\n", "第 3 行第 3 列：不带引号的非 ASCII 键名"},
      {"{\n  // caf\xE9\n" + token + "}\n", "第 2 行第 9 列：不是 UTF-8 的字节"},
      {"{\n" + token + "  \"deep\": " + std::string(kMaxJsonDepth + 2, '[') +
           std::string(kMaxJsonDepth + 2, ']') + "\n}\n",
       "嵌套超过 128 层"},
  };
  TokenTaker gateway;
  Peer& peer = gateway.peer;
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    {
      TempHome t{{.openclaw_home_here = true}};
      const fs::path file = t / ".openclaw/openclaw.json";
      write_text(file, f.text);
      const auto before = snapshot(t / ".openclaw");
      const std::string text = "配置文件 " + file.string() + " 含有乌玛罗无法原样保留的内容（" + f.what +
                               "）。Gateway 可以读取该文件，但乌玛罗不会改写它；请改写该处后重试";
      for (const auto& [name, args] : kReaders) {
        SCOPED_TRACE(name);
        const json answer = driver(name, args);
        EXPECT_EQ(answer["ok"], true) << answer;
        if (std::string(name) == "get_openclaw_token") {
          EXPECT_EQ(answer["value"], "tok-123");
        }
      }
      for (const auto& [name, args] : kWriters) {
        SCOPED_TRACE(name);
        EXPECT_EQ(driver(name, args), json({{"error", text}, {"ok", false}}));
      }
      EXPECT_EQ(snapshot(t / ".openclaw"), before);
    }
    PeerFixture app(&peer);
    write_text(app.home / ".openclaw/openclaw.json", f.text);
    int starts = 0;
    app.app->client->seams.start_gateway = [&](const EventSink&) {
      ++starts;
      return std::optional<StartedGateway>();
    };
    auto a = app.connect(peer);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
    EXPECT_EQ(starts, 1);
    (void)app.call("disconnect_gateway");
  }
  EXPECT_EQ(gateway.tokens(), std::vector<std::string>(std::size(files), "tok-123"));
}

// What the first start asks of such a file: its provider is there, so no card says it cannot be read.
TEST(UnrepresentableConfig, ItsProvidersAreReadAsTheGatewayReadsThem) {
  TempHome t{{.openclaw_home_here = true}};
  write_text(t / ".openclaw/openclaw.json", R"({
  "gateway": {"auth": {"mode": "token", "token": "tok-123"}},
  "agents": {"defaults": {"model": {"primary": "kimi/k2"}}},
  "models": {"providers": {"kimi": {"apiKey": "sk-abcdef123456", "baseUrl": "https://k/v1",
    "models": [{"id": "k2", "name": "K2", "contextWindow": Infinity}]}}}
})");
  EXPECT_EQ(driver("has_ai_provider", json::object()), json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(
      driver("list_ai_providers", json::object())["value"],
      json::parse(
          R"([{"apiKeyMasked":"sk-abc****3456","isDefault":true,"model":"k2","name":"K2","provider":"kimi"}])"));
  EXPECT_EQ(driver("get_ai_provider_config", json::object())["value"]["provider"], "kimi");
  EXPECT_EQ(driver("get_agent_model", {{"agentId", "main"}})["value"]["model"], "kimi/k2");
}
