// The plugin keys of openclaw.json: the WeCom plugin's folder and trust, the provider and search plugins
// the gateway would fetch, and the load path following the runtime folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/environment.hpp"
#include "support/plugin_runtime.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(GatewayPlugins, WecomKeysAddTheFolderAndTrustKeepingTheUsersOwn) {
  TempDir t;
  const fs::path here = t / "app/runtime/plugins/wecom-openclaw-plugin";
  // An earlier installation's runtime, gone since.
  const std::string moved = (t / "old/lib/ulmaro/runtime/plugins/wecom-openclaw-plugin").string();
  json doc = json::parse(R"({"plugins":{"load":{"paths":["/opt/mine", ")" + moved + R"("]},
    "entries":{"tavily":{"enabled":true},"wecom-openclaw-plugin":{"enabled":false,"config":{"k":1}}}}})");
  auto r = write_wecom_plugin_keys(doc, here, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(doc["plugins"]["load"]["paths"], json::array({"/opt/mine", here.string()}));
  EXPECT_EQ(doc["plugins"]["entries"]["tavily"], json::parse(R"({"enabled":true})"));
  EXPECT_EQ(doc["plugins"]["entries"]["wecom-openclaw-plugin"],
            json::parse(R"({"enabled":true,"config":{"k":1}})"));
  // Written once: a second save changes nothing.
  EXPECT_FALSE(*write_wecom_plugin_keys(doc, here, true));

  json empty = json::object();
  ASSERT_TRUE(write_wecom_plugin_keys(empty, here, false));
  EXPECT_EQ(empty, json::parse(R"({"plugins":{"load":{"paths":[")" + here.string() +
                               R"("]},"entries":{"wecom-openclaw-plugin":{"enabled":true}}}})"));

  // Values of another kind are the user's: refused, named, left alone.
  for (const char* text : {R"({"plugins":"x"})", R"({"plugins":{"load":[]}})",
                           R"({"plugins":{"load":{"paths":"/a"}}})", R"({"plugins":{"entries":[1]}})"}) {
    json d = json::parse(text);
    auto refused = write_wecom_plugin_keys(d, here, true);
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find("openclaw.json 中的 plugins"), std::string::npos) << refused.error();
  }
}

TEST(GatewayPlugins, AUsersOwnFalseStaysUnlessSavedAccountsNeedThePlugin) {
  const fs::path here = "/app/runtime/plugins/wecom-openclaw-plugin";
  struct Case {
    const char* entry;  // plugins.entries.wecom-openclaw-plugin before; nullptr: absent
    bool needed;
    json enabled;  // after
  } cases[] = {
      {nullptr, false, true},
      {nullptr, true, true},
      {R"({"config":{"k":1}})", false, true},
      {R"({"enabled":false})", false, false},
      {R"({"enabled":false})", true, true},
      {R"({"enabled":true})", false, true},
      // Only a boolean false is the user saying no; another value is no setting the gateway reads.
      {R"({"enabled":"no"})", false, true},
      {R"({"enabled":null})", false, true},
  };
  for (const auto& c : cases) {
    json doc = {{"plugins", {{"load", {{"paths", json::array({here.string()})}}}}}};
    if (c.entry) doc["plugins"]["entries"]["wecom-openclaw-plugin"] = json::parse(c.entry);
    auto r = write_wecom_plugin_keys(doc, here, c.needed);
    ASSERT_TRUE(r) << r.error();
    const std::string name = std::string(c.entry ? c.entry : "absent") + (c.needed ? " needed" : "");
    EXPECT_EQ(doc["plugins"]["entries"]["wecom-openclaw-plugin"]["enabled"], c.enabled) << name;
    EXPECT_EQ(*r, !c.entry || json::parse(c.entry).value("enabled", json()) != c.enabled) << name;
  }
}

TEST(GatewayPlugins, WithoutThePluginItsEntryNoLongerAsksForIt) {
  struct Case {
    const char* before;
    const char* after;  // nullptr: unchanged
  } cases[] = {
      {R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"enabled":true},"tavily":{"enabled":true}}}})",
       R"({"plugins":{"entries":{"tavily":{"enabled":true}}}})"},
      // The rest of the entry is the user's and stays for when the plugin is back.
      {R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"enabled":true,"config":{"k":1}}}}})",
       R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"config":{"k":1}}}}})"},
      {R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"enabled":false}}}})", nullptr},
      {R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"config":{}}}}})", nullptr},
      {R"({"plugins":{"entries":{"wecom-openclaw-plugin":true}}})", nullptr},
      {R"({"plugins":{"entries":[]}})", nullptr},
      {R"({"plugins":7})", nullptr},
      {"[]", nullptr},
  };
  for (const auto& c : cases) {
    json doc = json::parse(c.before);
    EXPECT_EQ(withdraw_wecom_plugin_entry(doc), c.after != nullptr) << c.before;
    EXPECT_EQ(doc, json::parse(c.after ? c.after : c.before)) << c.before;
  }
}

TEST(GatewayPlugins, TheLoadPathFollowsTheRuntimeOrGoesWithIt) {
  TempDir t;
  // A runtime that still exists elsewhere (a second installation) and one that is gone.
  const fs::path other = t / "other/runtime";
  write_text(other / "openclaw/openclaw.mjs", "");
  fs::create_directories(other / "plugins/wecom-openclaw-plugin");
  const std::string kept_rt = (other / "plugins/wecom-openclaw-plugin").string();
  const std::string gone = (t / "gone/runtime/plugins/wecom-openclaw-plugin").string();
  // The user's own copy of the plugin outside any runtime stays where it is.
  fs::create_directories(t / "mine/plugins/wecom-openclaw-plugin");
  const std::string mine = (t / "mine/plugins/wecom-openclaw-plugin").string();
  const std::string here = (t / "app/runtime/plugins/wecom-openclaw-plugin").string();

  struct Case {
    json paths;
    std::optional<fs::path> plugin;
    json after;  // null: unchanged
  } cases[] = {
      {json::array({"/a", gone, "/b"}), here, json::array({"/a", here, "/b"})},
      {json::array({gone, kept_rt, here}), here, json::array({here})},
      {json::array({here, "/a"}), here, nullptr},
      {json::array({mine, 7}), here, nullptr},
      {json::array({"/a", here, gone}), std::nullopt, json::array({"/a"})},
      {json::array({mine}), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    json doc = {{"plugins", {{"load", {{"paths", c.paths}}}}}};
    const bool changed = retarget_wecom_plugin_path(doc, c.plugin);
    EXPECT_EQ(changed, !c.after.is_null()) << c.paths;
    EXPECT_EQ(doc["plugins"]["load"]["paths"], c.after.is_null() ? c.paths : c.after) << c.paths;
  }
  for (const char* text : {"[1]", "{}", R"({"plugins":{"load":{"paths":"/x"}}})"}) {
    json doc = json::parse(text);
    EXPECT_FALSE(retarget_wecom_plugin_path(doc, here)) << text;
    EXPECT_EQ(doc, json::parse(text));
  }
}

TEST(GatewayPlugins, ProviderAndSearchPluginsTheGatewayWouldFetchAreTurnedOff) {
  TempHome home{{.openclaw_home_here = true}};
  const RuntimePlugins runtime = *read_runtime_plugins(make_plugin_runtime(home / "runtime"));
  const EnvLookup no_env = [](const std::string&) { return std::optional<std::string>(); };
  struct Case {
    const char* before;
    const char* after;  // nullptr: unchanged
    std::vector<std::string> off, kept;
  } cases[] = {
      {R"({"models":{"providers":{"deepseek":{},"moonshot":{},"qwen":{},"openai":{},"zhipu":{},"custom":{}}}})",
       R"({"models":{"providers":{"deepseek":{},"moonshot":{},"qwen":{},"openai":{},"zhipu":{},"custom":{}}},
          "plugins":{"entries":{"deepseek":{"enabled":false},"moonshot":{"enabled":false},"qwen":{"enabled":false}}}})",
       {"deepseek", "moonshot", "qwen"},
       {}},
      // A user who turned one on (a build that loads) keeps it, reported; other keys of an entry stay.
      {R"({"models":{"providers":{"qwen":{},"deepseek":{}}},
          "plugins":{"entries":{"qwen":{"enabled":true},"deepseek":{"config":{"a":1}},"deepseek-search":{"enabled":true}}}})",
       R"({"models":{"providers":{"qwen":{},"deepseek":{}}},
          "plugins":{"entries":{"qwen":{"enabled":true},"deepseek":{"config":{"a":1},"enabled":false},"deepseek-search":{"enabled":true}}}})",
       {"deepseek"},
       {"qwen"}},
      // The search services' "enabled": true is what configure_web_search wrote.
      {R"({"plugins":{"entries":{"tavily":{"enabled":true,"config":{"webSearch":{"apiKey":"tvly-1"}}}}},
          "tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})",
       R"({"plugins":{"entries":{"tavily":{"enabled":false,"config":{"webSearch":{"apiKey":"tvly-1"}}}}},
          "tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})",
       {"tavily"},
       {}},
      {R"({"models":{"providers":{"openai":{}}}})", nullptr, {}, {}},
      {R"({"models":{"providers":{"qwen":{}}},"plugins":{"entries":{"qwen":{"enabled":false}}}})",
       nullptr,
       {},
       {}},
      // No room for an entry of ours: reported, left as it is.
      {R"({"models":{"providers":{"qwen":{}}},"plugins":{"entries":"x"}})", nullptr, {}, {"qwen"}},
      {R"({"models":{"providers":{"qwen":{}}},"plugins":{"entries":{"qwen":"on"}}})", nullptr, {}, {"qwen"}},
      {R"({"models":[]})", nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    json doc = json::parse(c.before);
    const auto done = switch_off_fetched_plugins(doc, runtime, no_env);
    EXPECT_EQ(doc, json::parse(c.after ? c.after : c.before)) << c.before;
    EXPECT_EQ(done.switched_off, c.off) << c.before;
    EXPECT_EQ(done.kept, c.kept) << c.before;
    // Settled: nothing more to switch off.
    EXPECT_TRUE(switch_off_fetched_plugins(doc, runtime, no_env).switched_off.empty()) << c.before;
  }
}
