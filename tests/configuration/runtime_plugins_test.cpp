// What a runtime folder says of the gateway's plugins, and which of them a configuration has the
// gateway fetch at its start.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/environment.hpp"
#include "support/plugin_runtime.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Members initialise in declaration order, so the temporary home exists before the runtime is
// built under it, and the runtime is read last; the dereference assumes that read succeeds.
struct Runtime {
  TempHome home{{.openclaw_home_here = true}};
  fs::path dir = make_plugin_runtime(home / "runtime");
  RuntimePlugins plugins = *read_runtime_plugins(dir);
};

// The lambda owns the moved-in map, so the lookup outlives the caller's argument; a name not in
// the map reads as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

// A lookup in which every variable is unset.
const EnvLookup no_env = env_of({});

}  // namespace

// find locates a catalog entry by its plugin id, while carried lists the plugin folders the
// runtime brings with it.
TEST(RuntimePlugins, TheCatalogsAndTheFoldersTheRuntimeCarries) {
  Runtime r;
  EXPECT_EQ(r.plugins.carried,
            (std::vector<std::string>{"anthropic", "minimax", "openai", "wecom-openclaw-plugin"}));
  // A plugin's entry lists every provider id it serves, six of them for qwen.
  const auto* qwen = r.plugins.find("qwen");
  ASSERT_NE(qwen, nullptr);
  EXPECT_EQ(qwen->providers, (std::vector<std::string>{"qwen", "qwencloud", "modelstudio", "dashscope",
                                                       "qwen-token-plan", "bailian-token-plan"}));
  EXPECT_EQ(qwen->package, "@openclaw/qwen-provider");
  ASSERT_NE(r.plugins.find("moonshot"), nullptr);
  EXPECT_EQ(r.plugins.find("moonshot")->searches, std::vector<std::string>{"kimi"});
  // A channel catalog entry is known by its channel's id.
  EXPECT_NE(r.plugins.find("discord"), nullptr);

  const fs::path lib = r.dir / "openclaw/scripts/lib";
  // Each case damages one file and expects the read to fail with an error containing the given
  // text, matched as a substring because the full message carries paths.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string said;
  } cases[] = {
      {"no gateway", [&] { fs::remove(r.dir / "openclaw/openclaw.mjs"); },
       "中没有 Gateway（openclaw/openclaw.mjs）"},
      {"no catalog", [&] { fs::remove(lib / "official-external-plugin-catalog.json"); },
       (lib / "official-external-plugin-catalog.json").string() + "：文件不存在"},
      {"not JSON", [&] { write_text(lib / "official-external-provider-catalog.json", "{\"entries\":["); },
       "official-external-provider-catalog.json："},
      {"no list", [&] { write_text(lib / "official-external-channel-catalog.json", R"({"entries":{}})"); },
       "official-external-channel-catalog.json 中没有 entries 列表"},
      {"far too large",
       [&] {
         // 5u << 20 is 5,242,880 bytes of padding in a catalog that is otherwise valid JSON with
         // an entries list, so only its size sets it apart from a readable one.
         write_text(lib / "official-external-provider-catalog.json",
                    R"({"entries":[],"pad":")" + std::string(5u << 20, 'x') + "\"}");
       },
       "official-external-provider-catalog.json："},
  };
  for (const auto& c : cases) {
    // The runtime is remade in the same folder before each case, so each case starts from an
    // intact runtime and sees only its own damage.
    make_plugin_runtime(r.dir);
    c.damage();
    auto read = read_runtime_plugins(r.dir);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().find(c.said), std::string::npos) << c.name << ": " << read.error();
  }
}

// Provider ids are gathered from provider keys, from model references (the part before the first
// slash, in primaries, fallbacks, agent entries, list items, subagents and model-map keys), and
// from auth profiles, media models, hook mappings and per-channel models. Each is matched to a
// catalog plugin by id or alias, ignoring case and surrounding spaces. Plugins the runtime carries
// and ids no catalog knows add nothing, and the results here come sorted without duplicates.
TEST(RuntimePlugins, TheGatewayFetchesWhatTheConfigurationSelectsAndItFindsNowhere) {
  Runtime r;
  struct Case {
    const char* doc;
    std::vector<std::string> fetched;
    std::map<std::string, std::string> env = {};
  } cases[] = {
      {"{}", {}},
      // A provider entry, by its id or an alias in any case; one plugin serves several providers.
      {R"({"models":{"providers":{"kimi":{},"openai":{},"minimax":{},"zhipu":{},"custom":{}}}})", {"kimi"}},
      {R"({"models":{"providers":{" Kimi-Coding ":{}}}})", {"kimi"}},
      {R"({"models":{"providers":{"bailian-token-plan":{},"dashscope":{}}}})", {"qwen"}},
      // Model references, auth profiles, media models.
      {R"({"agents":{"defaults":{"model":{"primary":"openai/x","fallbacks":["moonshot/kimi-k3"]}}}})",
       {"moonshot"}},
      {R"({"agents":{"entries":{"a":{"model":"qwen/q"}},"list":[{"model":"kimi/k"}]}})", {"qwen"}},
      {R"({"agents":{"list":[{"id":"a","subagents":{"model":"kimi/k"}},{"models":{"anthropic-vertex/c":{}}}]}})",
       {"anthropic-vertex", "kimi"}},
      {R"({"auth":{"profiles":{"p":{"provider":"Moonshot"}}},"tools":{"media":{"models":[{"provider":"mistral"}]}}})",
       {"mistral", "moonshot"}},
      {R"({"hooks":{"mappings":[{"model":"qwen/x"}]},"channels":{"modelByChannel":{"kimi":{"c":"moonshot/m"}}}})",
       {"kimi", "moonshot", "qwen"}},
      // An entry asks for its plugin, unless it or the deny list switches it off, or plugins are off.
      {R"({"plugins":{"entries":{"brave":{},"discord":{"config":{}},"tavily":{"enabled":false}}}})",
       {"brave", "discord"}},
      {R"({"models":{"providers":{"kimi":{},"qwen":{}}},"plugins":{"deny":["kimi"],"entries":{"qwen":{"enabled":false}}}})",
       {}},
      {R"({"models":{"providers":{"kimi":{}}},"plugins":{"enabled":false}})", {}},
      // The search service, by its id, unless search is off.
      {R"({"tools":{"web":{"search":{"provider":"tavily"}}}})", {"tavily"}},
      {R"({"tools":{"web":{"search":{"provider":"kimi","enabled":true}}}})", {"moonshot"}},
      {R"({"tools":{"web":{"search":{"provider":"tavily","enabled":false}}}})", {}},
      {R"({"tools":{"web":{"search":{"provider":"minimax"}}}})", {}},
      // The environment the gateway inherits selects plugins of its own.
      {"{}", {"kimi", "moonshot"}, {{"KIMI_API_KEY", "k"}}},
      {"{}", {"tavily"}, {{"TAVILY_API_KEY", "t"}, {"DEEPSEEK_API_KEY", " "}}},
      {R"({"tools":{"web":{"search":{"enabled":false}}}})", {}, {{"TAVILY_API_KEY", "t"}}},
  };
  // A plugin entry asks for its plugin unless enabled is false, and the deny list or
  // plugins.enabled false drops any request. A web search provider maps through the catalog's
  // search ids (kimi to moonshot) unless search is disabled. A non-blank environment key selects
  // plugins too; a whitespace-only one does not.
  for (const auto& c : cases)
    EXPECT_EQ(plugins_fetched_at_start(json::parse(c.doc), r.plugins, env_of(c.env)), c.fetched) << c.doc;

  // Found without the registry: in a load path of the user's, or installed in the gateway's own folders.
  write_text(r.home / "mine/kimi/openclaw.plugin.json", R"({"id":"kimi"})");
  write_text(r.home / ".openclaw/extensions/deepseek/openclaw.plugin.json", R"({"id":"deepseek"})");
  write_text(
      r.home / ".openclaw/npm/projects/p1/node_modules/@openclaw/mistral-provider/openclaw.plugin.json",
      R"({"id":"mistral"})");
  const json found = {{"models",
                       {{"providers",
                         {{"kimi", json::object()},
                          {"deepseek", json::object()},
                          {"mistral", json::object()},
                          {"qwen", json::object()}}}}},
                      {"plugins", {{"load", {{"paths", {(r.home / "mine").string()}}}}}}};
  // Manifests in a user load path, in the extensions folder and in an npm project's node_modules
  // each count as installed. So kimi, deepseek and mistral are not fetched, and only qwen remains.
  EXPECT_EQ(plugins_fetched_at_start(found, r.plugins, no_env), std::vector<std::string>{"qwen"});
}

// The id is trimmed and case-folded before lookup, and a provider served only by an absent plugin
// yields a refusal text naming that plugin.
TEST(RuntimePlugins, AProviderOnlyItsPluginServesIsRefusedWhileThePluginIsAbsent) {
  Runtime r;
  const json none = json::object();
  for (const char* id : {"anthropic-vertex", " Anthropic-Vertex"}) {
    auto refusal = provider_needs_absent_plugin(none, r.plugins, id);
    ASSERT_TRUE(refusal) << id;
    EXPECT_NE(refusal->find("Gateway 插件 anthropic-vertex"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("未随乌玛罗提供"), std::string::npos) << *refusal;
  }
  // A provider the runtime carries, an id no catalog knows, a catalog alias and kimi all get no
  // refusal.
  for (const char* id : {"kimi", "anthropic", "custom", "bailian-token-plan"})
    EXPECT_FALSE(provider_needs_absent_plugin(none, r.plugins, id)) << id;
  // Installed by the user where the gateway loads it from: served.
  write_text(r.home / ".openclaw/extensions/anthropic-vertex/openclaw.plugin.json",
             R"({"id":"anthropic-vertex"})");
  // Once the manifest sits in the extensions folder, the plugin counts as installed and the
  // refusal goes away.
  EXPECT_FALSE(provider_needs_absent_plugin(none, r.plugins, "anthropic-vertex"));
}
