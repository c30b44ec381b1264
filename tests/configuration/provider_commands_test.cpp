// The provider and model commands on a real "openclaw.json" in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/plugin_runtime.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Tests that call the configuration functions directly expect them to read and write file() under
// the temporary home. doc() parses the file again on each call, so it always shows the latest
// write.
struct Home {
  TempHome t;
  fs::path file() const { return t.path / ".openclaw" / "openclaw.json"; }
  json doc() const { return json::parse(read_text(file())); }
};

// One command through the headless driver: the answer line as JSON.
json cmd(const fs::path& home, const std::string& name, const json& args, const std::string& oc_home = {}) {
  // The child gets only these variables. Without OPENCLAW_HOME, the driver falls back to
  // HOME/.openclaw.
  std::vector<std::string> env = {"HOME=" + home.string()};
  if (!oc_home.empty()) env.push_back("OPENCLAW_HOME=" + oc_home);
  auto r = run({ULMARO_CMD, name, args.dump()}, {}, env);
  // The search starts at size()-2 to skip the trailing newline, so it finds the newline before the
  // last line. For "log\n{...}\n", only "{...}\n" is parsed. Single-line output has no earlier
  // newline and is parsed whole.
  auto nl = r.out.rfind('\n', r.out.size() - 2);
  return json::parse(nl == std::string::npos ? r.out : r.out.substr(nl + 1));
}

// Folds a Result into one string so EXPECT_EQ can compare successes and failures alike. Errors are
// prefixed "error: ".
std::string ok(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// This refusal text is shared by every malformed agent ID below: CR/LF, 1000 characters and a
// leading blank.
const char* const kAgentIdRule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

}  // namespace

TEST(ProviderCommands, FirstDeepseekConfigurationThroughTheDriver) {
  TempDir t;
  auto answer =
      cmd(t.path, "configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-abcdef123456"}});
  EXPECT_EQ(answer, json({{"ok", true}, {"value", "ok"}}));

  // No OPENCLAW_HOME is passed, so the file lands under HOME.
  fs::path file = t.path / ".openclaw" / "openclaw.json";
  std::string text = read_text(file);
  json doc = json::parse(text);
  // The expectations follow the built-in catalogue entry rather than repeating its address and
  // model list.
  auto d = provider_defaults("deepseek");
  EXPECT_EQ(doc["models"]["providers"]["deepseek"], json({{"api", "openai-completions"},
                                                          {"apiKey", "sk-abcdef123456"},
                                                          {"baseUrl", d.base_url},
                                                          {"models", d.models}}));
  EXPECT_EQ(doc["models"]["providers"]["deepseek"]["models"][1]["id"], "deepseek-v4-flash");
  EXPECT_EQ(doc["agents"],
            json::parse(R"({"defaults": {"model": {"primary": "deepseek/deepseek-v4-pro"}}})"));
  // The token is random, so it is read back first and the whole gateway section is then compared
  // with it.
  std::string token = doc["gateway"]["auth"]["token"];
  EXPECT_EQ(doc["gateway"], json({{"auth", {{"mode", "token"}, {"token", token}}}, {"mode", "local"}}));
  // 32 lowercase hexadecimal digits.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Byte for byte the sorted two-space form of itself.
  auto py =
      run({"/usr/bin/python3", "-c",
           "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
           "indent=2, sort_keys=True, ensure_ascii=False))",
           file.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, text);

  auto list = cmd(t.path, "list_ai_providers", json::object());
  // The deepseek catalogue brings two models, and only the first one is the default.
  ASSERT_EQ(list["value"].size(), 2u);
  // The comparison goes through dump(), so key order (sorted) matters too. The mask keeps the
  // first 6 and last 4 characters: "sk-abcdef123456" becomes "sk-abc****3456".
  EXPECT_EQ(
      list["value"][0].dump(),
      R"({"apiKeyMasked":"sk-abc****3456","isDefault":true,"model":"deepseek-v4-pro","name":"DeepSeek V4 Pro","provider":"deepseek"})");
  EXPECT_EQ(list["value"][1]["isDefault"], false);
  EXPECT_EQ(cmd(t.path, "has_ai_provider", json::object())["value"], true);
  EXPECT_EQ(cmd(t.path, "get_ai_provider_config", json::object())["value"].dump(),
            R"({"apiKeyMasked":"sk-abc****3456","baseUrl":")" + d.base_url +
                R"(","configured":true,"model":"deepseek-v4-pro","provider":"deepseek"})");

  // The default model cannot be deleted; the file stays byte for byte.
  auto refused = cmd(t.path, "delete_ai_model", {{"provider", "deepseek"}, {"modelId", "deepseek-v4-pro"}});
  EXPECT_EQ(refused, json({{"ok", false}, {"error", "默认模型不可删除，请先切换默认"}}));
  // The refusal must leave the text unchanged, not just the parsed value.
  EXPECT_EQ(read_text(file), text);

  EXPECT_EQ(
      cmd(t.path, "set_agent_model", {{"agentId", "My-Bot"}, {"provider", "p"}, {"modelId", "m"}})["value"],
      "ok");
  // The lookup uses "MY-BOT" while the store used "My-Bot". It still finds the override because
  // IDs are stored case-folded, as "my-bot" below.
  EXPECT_EQ(cmd(t.path, "get_agent_model", {{"agentId", "MY-BOT"}}).dump(),
            R"({"ok":true,"value":{"model":"p/m","overridden":true}})");
  EXPECT_EQ(json::parse(read_text(file))["agents"]["entries"],
            json::parse(R"({"my-bot": {"model": {"primary": "p/m"}}})"));
}

TEST(ProviderCommands, GatewayHomeFromTrimmedVariable) {
  TempDir t;
  auto answer =
      cmd(t.path / "home", "configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-abcdef123456"}},
          "  " + (t.path / "oc").string() + "  ");
  EXPECT_EQ(answer["value"], "ok");
  EXPECT_TRUE(fs::is_regular_file(t.path / "oc" / ".openclaw" / "openclaw.json"));
  EXPECT_FALSE(fs::exists(t.path / "home" / ".openclaw"));
}

TEST(ProviderCommands, LaterConfigurationKeepsDefaultTokenAndOtherKeys) {
  Home h;
  write_text(
      h.file(),
      R"({"gateway": {"mode": "remote", "auth": {"token": "tok", "mode": "password"}}, "zz": [1, {"b": 2, "a": 1}]})");
  // The existing gateway mode "remote" and token "tok" survive; only auth.mode is forced to
  // "token". The later qwen save does not move the deepseek default.
  EXPECT_EQ(ok(configure_ai_provider({"deepseek", "k1"}, std::nullopt)), "ok");
  EXPECT_EQ(ok(configure_ai_provider({"qwen", "k2", {}, {}, {}, {}, "qwen3.8-max"}, std::nullopt)), "ok");
  json doc = h.doc();
  EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "deepseek/deepseek-v4-pro");
  EXPECT_EQ(doc["gateway"], json::parse(R"({"mode": "remote", "auth": {"token": "tok", "mode": "token"}})"));
  // Unrelated keys are kept, but nested objects come back with their keys sorted.
  EXPECT_EQ(doc["zz"], json::parse(R"([1, {"a": 1, "b": 2}])"));
  EXPECT_EQ(doc["models"]["providers"]["qwen"]["models"][0]["id"], "qwen3.8-max");

  // Anthropic writes its vendor header by default; a custom provider needs an address.
  EXPECT_EQ(ok(configure_ai_provider({"anthropic", "k3"}, std::nullopt)), "ok");
  EXPECT_EQ(h.doc()["models"]["providers"]["anthropic"]["authHeader"], true);
  EXPECT_EQ(ok(configure_ai_provider({"custom", "k4", "http://127.0.0.1:9/v1"}, std::nullopt)), "ok");
  EXPECT_EQ(h.doc()["models"]["providers"]["custom"]["models"], json::array());

  // Key update touches only the key; deleting the last model removes the provider.
  EXPECT_EQ(ok(update_ai_provider_key("qwen", "new-key")), "ok");
  json qwen = h.doc()["models"]["providers"]["qwen"];
  EXPECT_EQ(qwen["apiKey"], "new-key");
  EXPECT_EQ(qwen["api"], "openai-completions");
  EXPECT_EQ(ok(delete_ai_model("qwen", "qwen3.8-max")), "ok");
  EXPECT_FALSE(h.doc()["models"]["providers"].contains("qwen"));
  // The default may name a provider that no longer exists. get_agent_model for an agent without an
  // override then reports that default with overridden false.
  EXPECT_EQ(ok(set_default_model("qwen", "gone")), "ok");
  EXPECT_EQ(h.doc()["agents"]["defaults"]["model"], json({{"primary", "qwen/gone"}}));
  EXPECT_EQ(get_agent_model("nobody")->dump(), R"({"model":"qwen/gone","overridden":false})");
}

TEST(ProviderCommands, ASaveLeavesTheGatewayNothingToFetchAndRefusesAProviderOnlyItsPluginServes) {
  Home h;
  NoPluginVariables unset;
  const fs::path runtime = make_plugin_runtime(h.t / "runtime");
  // Every save uses the same explicit address, API type and single model "m". Only the provider
  // name and the runtime differ.
  auto save = [&](const char* provider, const std::optional<fs::path>& rt) {
    return configure_ai_provider({provider, "sk", "https://h/v1", "openai-completions", false,
                                  std::vector<ModelDesc>{{"m", "M"}}, "m"},
                                 rt);
  };
  // Catalogue providers the runtime does not carry run as the plain entry, their plugin off; a carried one
  // needs nothing.
  std::string log = captured_log([&] {
    EXPECT_EQ(ok(save("kimi", runtime)), "ok");
    EXPECT_EQ(ok(save("bailian-token-plan", runtime)), "ok");
    EXPECT_EQ(ok(save("minimax", runtime)), "ok");
  });
  // kimi and bailian-token-plan leave disabled plugin entries named kimi and qwen; minimax leaves
  // none.
  EXPECT_EQ(h.doc()["plugins"],
            json::parse(R"({"entries":{"kimi":{"enabled":false},"qwen":{"enabled":false}}})"));
  EXPECT_NE(log.find("configure_ai_provider: plugins the gateway would fetch at its start switched off (the "
                     "runtime does not carry them): kimi"),
            std::string::npos)
      << log;

  // One the gateway serves only through its plugin: refused, naming it, and nothing written.
  const std::string before = read_text(h.file());
  auto refused = save("anthropic-vertex", runtime);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("提供商 anthropic-vertex 只能通过 Gateway 插件 anthropic-vertex 使用"),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(read_text(h.file()), before);

  // A runtime whose catalogs cannot be read checks nothing, and says so; the start's fix-ups check again.
  fs::remove(runtime / "openclaw/scripts/lib/official-external-provider-catalog.json");
  log = captured_log([&] { EXPECT_EQ(ok(save("deepseek", runtime)), "ok"); });
  EXPECT_FALSE(h.doc()["plugins"]["entries"].contains("deepseek"));
  EXPECT_NE(log.find("configure_ai_provider: plugins the gateway fetches at its start not checked: 无法读取 "
                     "Gateway 的插件目录"),
            std::string::npos)
      << log;
}

TEST(ProviderCommands, KeyWrittenThroughTheDriverLeavesAnOpenFileOwnerOnly) {
  TempDir t;
  fs::path file = t.path / ".openclaw" / "openclaw.json";
  write_text(file, R"({"zz": 1})");
  ::chmod(file.c_str(), 0644);
  auto answer = cmd(t.path, "configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-secret"}});
  EXPECT_EQ(answer, json({{"ok", true}, {"value", "ok"}}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(read_text(file))["models"]["providers"]["deepseek"]["apiKey"], "sk-secret");
  EXPECT_EQ(json::parse(read_text(file))["zz"], 1);
}

TEST(ProviderCommands, RefusalsLeaveTheFileAsItWas) {
  Home h;
  write_text(h.file(), R"({"models": {"providers": {"p": {"apiKey": "k", "models": [{"id": "m"}]}}}})");
  std::string before = read_text(h.file());
  // Every call runs while the array is built, in order. So the final file comparison covers all
  // sixteen refusals together.
  struct {
    Result<std::string> r;
    const char* text;
  } cases[] = {
      {configure_ai_provider({"", "k"}, std::nullopt), "provider 和 api_key 不能为空"},
      {configure_ai_provider({"deepseek", ""}, std::nullopt), "provider 和 api_key 不能为空"},
      {configure_ai_provider({"deepseek", "sk-1\r\nX-Evil: 1"}, std::nullopt), "api_key 不能包含换行符"},
      {configure_ai_provider({"deepseek", "sk-1\n"}, std::nullopt), "api_key 不能包含换行符"},
      {configure_ai_provider({"custom", "k", ""}, std::nullopt), "自定义提供商需要提供 API 地址"},
      {update_ai_provider_key("p", ""), "provider 和 api_key 不能为空"},
      {update_ai_provider_key("p", "a\rb"), "api_key 不能包含换行符"},
      {update_ai_provider_key("P", "k2"), "未找到该提供商"},
      {delete_ai_model("p", ""), "provider 和 model_id 不能为空"},
      {set_default_model("", "m"), "provider 和 model_id 不能为空"},
      {set_default_model("p", ""), "provider 和 model_id 不能为空"},
      {set_agent_model("", "p", "m"), "agent_id、provider 和 model_id 不能为空"},
      {set_agent_model("a", "p", ""), "agent_id、provider 和 model_id 不能为空"},
      {set_agent_model("a\r\nb", "p", "m"), kAgentIdRule},
      {set_agent_model(std::string(1000, 'a'), "p", "m"), kAgentIdRule},
      {set_agent_model(" a", "p", "m"), kAgentIdRule},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r) << c.text;
    EXPECT_EQ(c.r.error(), c.text);
  }
  EXPECT_EQ(read_text(h.file()), before);
  // An empty ID gets its own message; the other two get the ID rule.
  for (const std::string& id : {std::string("a\r\nb"), std::string(1000, 'a'), std::string()})
    EXPECT_EQ(get_agent_model(id).error(), id.empty() ? "Agent ID 不能为空" : kAgentIdRule);
  // Blanks are not empty.
  EXPECT_EQ(ok(set_default_model(" ", " ")), "ok");
  EXPECT_EQ(h.doc()["agents"]["defaults"]["model"]["primary"], " / ");
}

TEST(ProviderCommands, MissingFile) {
  Home h;
  EXPECT_EQ(*list_ai_providers(), json::array());
  EXPECT_EQ(get_agent_model("a")->dump(), R"({"model":null,"overridden":false})");
  // No gateway home: the key update finds nothing and creates nothing; the deletion cannot write.
  EXPECT_EQ(ok(update_ai_provider_key("p", "k")), "error: 未找到该提供商");
  EXPECT_EQ(ok(delete_ai_model("p", "m")), "error: 写入配置失败: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(h.t.path / ".openclaw"));
  fs::create_directories(h.t.path / ".openclaw");
  // Once the directory exists, the same deletion writes an empty object.
  EXPECT_EQ(ok(delete_ai_model("p", "m")), "ok");
  EXPECT_EQ(read_text(h.file()), "{}");
  fs::remove_all(h.t.path / ".openclaw");
  // The set commands create the home and the file with their own keys only.
  EXPECT_EQ(ok(set_agent_model("Agent_01", "p", "m")), "ok");
  // The agent ID is stored case-folded as "agent_01". The output uses two-space indentation with
  // no trailing newline.
  EXPECT_EQ(read_text(h.file()),
            "{\n  \"agents\": {\n    \"entries\": {\n      \"agent_01\": {\n        \"model\": {\n"
            "          \"primary\": \"p/m\"\n        }\n      }\n    }\n  }\n}");
}

TEST(ProviderCommands, ModelsArgumentIsDecodedBeforeTheCommandRuns) {
  TempDir t;
  auto r = cmd(
      t.path, "configure_ai_provider",
      json::parse(
          R"({"provider": "deepseek", "apiKey": "k", "models": [{"id": "m", "name": "M", "maxTokens": 1.5}]})"));
  // The arguments are decoded before the command runs. A fractional maxTokens is refused before
  // any directory is made.
  EXPECT_EQ(r["error"],
            "invalid args `models` for command `configure_ai_provider`: invalid type: floating point `1.5`, "
            "expected i64");
  EXPECT_FALSE(fs::exists(t.path / ".openclaw"));
  r = cmd(
      t.path, "configure_ai_provider",
      json::parse(
          R"({"provider": "deepseek", "apiKey": "k", "models": [["m", "M", true, ["text"], 8000, 4096]], "baseUrl": null})"));
  EXPECT_EQ(r["value"], "ok");
  json doc = json::parse(read_text(t.path / ".openclaw" / "openclaw.json"));
  EXPECT_EQ(
      doc["models"]["providers"]["deepseek"]["models"].dump(),
      R"([{"contextWindow":8000,"id":"m","input":["text"],"maxTokens":4096,"name":"M","reasoning":true}])");
  // With no default given, the one model sent becomes the default.
  EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "deepseek/m");
}

// The custom entry sends a model as {id, name}; the gateway refuses the whole file for a limit of 0
// and an empty name, so the stored entry leaves unset limits to the gateway and names the model.
TEST(ProviderCommands, TheCustomEntrysModelIsStoredAsTheGatewayAcceptsIt) {
  // models is what the client sends; stored is the expected entry. The second case shows an empty
  // name replaced by the id, non-positive limits and an empty input list dropped, and reasoning
  // false added.
  struct Case {
    const char* models;
    const char* stored;
  } cases[] = {
      {R"([{"id":"m1","name":"m1"}])", R"([{"id":"m1","name":"m1","reasoning":false}])"},
      {R"([{"id":"m1","name":"","contextWindow":-5,"maxTokens":0,"input":[]}])",
       R"([{"id":"m1","name":"m1","reasoning":false}])"},
      {R"([{"id":"m1","name":"M","contextWindow":32000,"maxTokens":0,"input":["text"]}])",
       R"([{"contextWindow":32000,"id":"m1","input":["text"],"name":"M","reasoning":false}])"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh home, so every save creates the entry rather than merging into an
    // earlier one.
    TempDir t;
    json args = {{"provider", "custom"},
                 {"apiKey", "sk-x"},
                 {"baseUrl", "http://127.0.0.1:1/v1"},
                 {"apiType", "openai-completions"},
                 {"authHeader", false},
                 {"models", json::parse(c.models)},
                 {"defaultModel", "m1"}};
    EXPECT_EQ(cmd(t.path, "configure_ai_provider", args)["value"], "ok") << c.models;
    json doc = json::parse(read_text(t.path / ".openclaw" / "openclaw.json"));
    EXPECT_EQ(doc["models"]["providers"]["custom"]["models"], json::parse(c.stored)) << c.models;
  }
}
