// A runtime folder as scripts/runtime lays it out, holding only what the plugin checks read: the
// gateway's three catalogs cut down to a few entries of the pinned gateway's (their shape and ids kept)
// and the plugin folders it carries (a manifest each).
#pragma once

#include <filesystem>
#include <string>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline constexpr const char* kFixtureChannelCatalog = R"({"entries":[
  {"name":"@wecom/wecom-openclaw-plugin","kind":"channel","openclaw":{"plugin":{"id":"wecom-openclaw-plugin"},
   "channel":{"id":"wecom"},"install":{"npmSpec":"@wecom/wecom-openclaw-plugin"}}},
  {"name":"@openclaw/discord","kind":"channel","openclaw":{"channel":{"id":"discord"},
   "install":{"npmSpec":"@openclaw/discord"}}}]})";

inline constexpr const char* kFixtureProviderCatalog = R"({"entries":[
  {"name":"@openclaw/anthropic-vertex-provider","kind":"provider","openclaw":{"plugin":{"id":"anthropic-vertex"},
   "providers":[{"id":"anthropic-vertex"}],"install":{"npmSpec":"@openclaw/anthropic-vertex-provider"}}},
  {"name":"@openclaw/deepseek-provider","kind":"provider","openclaw":{"plugin":{"id":"deepseek"},
   "providers":[{"id":"deepseek","envVars":["DEEPSEEK_API_KEY"]}],
   "install":{"clawhubSpec":"clawhub:@openclaw/deepseek-provider","npmSpec":"@openclaw/deepseek-provider"}}},
  {"name":"@openclaw/kimi-provider","kind":"provider","openclaw":{"plugin":{"id":"kimi"},
   "providers":[{"id":"kimi","aliases":["kimi-coding"],"envVars":["KIMI_API_KEY","KIMICODE_API_KEY"]}],
   "install":{"npmSpec":"@openclaw/kimi-provider"}}},
  {"name":"@openclaw/mistral-provider","kind":"provider","openclaw":{"plugin":{"id":"mistral"},
   "providers":[{"id":"mistral"}],"contracts":{"mediaUnderstandingProviders":["mistral"]},
   "install":{"npmSpec":"@openclaw/mistral-provider"}}},
  {"name":"@openclaw/qwen-provider","kind":"provider","openclaw":{"plugin":{"id":"qwen"},
   "providers":[{"id":"qwen","aliases":["qwencloud","modelstudio","dashscope"]},{"id":"qwen-token-plan"},
     {"id":"bailian-token-plan"}],"install":{"npmSpec":"@openclaw/qwen-provider"}}},
  {"name":"@openclaw/moonshot-provider","kind":"provider","openclaw":{"plugin":{"id":"moonshot"},
   "providers":[{"id":"moonshot","aliases":["moonshotai"]}],
   "webSearchProviders":[{"id":"kimi","envVars":["KIMI_API_KEY","MOONSHOT_API_KEY"]}],
   "install":{"npmSpec":"@openclaw/moonshot-provider"}}}]})";

inline constexpr const char* kFixturePluginCatalog = R"({"entries":[
  {"name":"@openclaw/brave-plugin","kind":"plugin","openclaw":{"plugin":{"id":"brave"},
   "webSearchProviders":[{"id":"brave","envVars":["BRAVE_API_KEY"]}],"install":{"npmSpec":"@openclaw/brave-plugin"}}},
  {"name":"@openclaw/tavily-plugin","kind":"plugin","openclaw":{"plugin":{"id":"tavily"},
   "webSearchProviders":[{"id":"tavily","envVars":["TAVILY_API_KEY"]}],
   "install":{"clawhubSpec":"clawhub:@openclaw/tavily-plugin","npmSpec":"@openclaw/tavily-plugin"}}}]})";

// Makes `dir` such a runtime: it carries minimax, openai and anthropic (the gateway's bundled plugins)
// and the WeCom plugin. Answers `dir`.
inline std::filesystem::path make_plugin_runtime(const std::filesystem::path& dir) {
  write_text(dir / "openclaw/openclaw.mjs", "");
  const auto lib = dir / "openclaw/scripts/lib";
  write_text(lib / "official-external-channel-catalog.json", kFixtureChannelCatalog);
  write_text(lib / "official-external-provider-catalog.json", kFixtureProviderCatalog);
  write_text(lib / "official-external-plugin-catalog.json", kFixturePluginCatalog);
  for (const char* id : {"minimax", "openai", "anthropic"})
    write_text(dir / "openclaw/dist/extensions" / id / "openclaw.plugin.json",
               std::string(R"({"id":")") + id + "\"}");
  write_text(dir / "plugins/wecom-openclaw-plugin/openclaw.plugin.json", R"({"id":"wecom-openclaw-plugin"})");
  return dir;
}

// The variables of those catalogs that select a plugin, unset while it lives: what a developer's shell
// holds must not change what a test sees fetched.
struct NoPluginVariables {
  ScopedEnv vars[6] = {{"DEEPSEEK_API_KEY", nullptr}, {"KIMI_API_KEY", nullptr},
                       {"KIMICODE_API_KEY", nullptr}, {"MOONSHOT_API_KEY", nullptr},
                       {"BRAVE_API_KEY", nullptr},    {"TAVILY_API_KEY", nullptr}};
};

}  // namespace ulmaro::testing
