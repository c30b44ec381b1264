// An openclaw.json the gateway takes (it reads JSON5) but ours cannot parse: every command that shows
// it names the file and where the parser stopped, and nothing of ours writes over it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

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

TEST(UnparsableConfig, EveryReaderNamesTheFileAndEveryWriterRefusesWithTheSameText) {
  const std::pair<const char*, json> readers[] = {
      {"list_ai_providers", json::object()},     {"get_ai_provider_config", json::object()},
      {"has_ai_provider", json::object()},       {"get_agent_model", {{"agentId", "main"}}},
      {"get_web_search_config", json::object()},
  };
  const std::pair<const char*, json> writers[] = {
      {"configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-new-1234567"}}},
      {"update_ai_provider_key", {{"provider", "deepseek"}, {"apiKey", "sk-new-1234567"}}},
      {"delete_ai_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
      {"set_default_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
      {"set_agent_model", {{"agentId", "main"}, {"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}}},
      {"configure_web_search", {{"tavilyKey", "tvly-123456789"}}},
      // Removing every account needs no plugin, so it reaches openclaw.json.
      {"save_wecom_accounts", {{"accounts", json::array()}}},
  };
  const struct {
    std::string text;
    std::string where;  // what the answer says of the place or the cause
  } files[] = {
      {kTrailingComma, "（第 4 行第 1 列）"},
      {"{\n  // 手改的注释\n  \"agents\": {}\n}\n", "（第 2 行第 3 列）"},
      {"\xEF\xBB\xBF{}", "（开头有字节顺序标记）"},
      {"{\"k\": \"\xFF\"}", "（不是 UTF-8 文本）"},
  };
  for (const auto& f : files) {
    TempHome t{{.openclaw_home_here = true}};
    const fs::path file = t / ".openclaw/openclaw.json";
    write_text(file, f.text);
    const auto before = snapshot(t / ".openclaw");

    std::string text;  // the first answer; every other one says the same
    for (const auto& [name, args] : readers) {
      auto answer = driver(name, args);
      SCOPED_TRACE(std::string(name) + " " + f.where);
      ASSERT_EQ(answer["ok"], false) << answer.dump();
      if (text.empty()) {
        text = answer["error"];
        EXPECT_NE(text.find(file.string() + " 无法解析" + f.where), std::string::npos) << text;
      }
      EXPECT_EQ(answer["error"], text);
    }
    for (const auto& [name, args] : writers) {
      auto answer = driver(name, args);
      SCOPED_TRACE(std::string(name) + " " + f.where);
      EXPECT_EQ(answer, json({{"error", text}, {"ok", false}}));
    }
    EXPECT_EQ(snapshot(t / ".openclaw"), before);
    EXPECT_FALSE(fs::exists(t / ".ulmaro/wecom_accounts.json"));
    EXPECT_FALSE(fs::exists(t / ".ulmaro/wecom_accounts.json.next"));
  }
}

TEST(UnparsableConfig, GatewayStartStepsLeaveItAsItIs) {
  TempHome t{{.openclaw_home_here = true}};
  write_text(t / ".openclaw/openclaw.json", kTrailingComma);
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
