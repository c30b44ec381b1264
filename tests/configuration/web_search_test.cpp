// Web-search keys in openclaw.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/environment.hpp"
#include "support/plugin_runtime.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

struct GatewayHome {
  TempHome t{{.openclaw_home_here = true}};
  std::filesystem::path file() const { return t / ".openclaw/openclaw.json"; }
  json doc() const { return json::parse(read_text(file())); }
};

using Key = std::optional<std::string>;
const Key none;
// No runtime folder: what a key asks of the gateway is not checked.
const std::optional<std::filesystem::path> unchecked;

std::string answer(const Result<std::string>& r) { return r ? "ok:" + *r : "err:" + r.error(); }

}  // namespace

TEST(WebSearch, PaddedKeyStoredTrimmedAndEnablesItsProvider) {
  GatewayHome h;
  ASSERT_EQ(answer(configure_web_search(none, std::string(" tvly-123456789 "), none, unchecked)), "ok:ok");
  EXPECT_EQ(read_text(h.file()), R"({
  "plugins": {
    "entries": {
      "tavily": {
        "config": {
          "webSearch": {
            "apiKey": "tvly-123456789"
          }
        },
        "enabled": true
      }
    }
  },
  "tools": {
    "web": {
      "search": {
        "enabled": true,
        "provider": "tavily"
      }
    }
  }
})");
  EXPECT_EQ(*get_web_search_config(), json::parse(R"({"configured":true,
    "deepseekKeyConfigured":false,"deepseekKeyMasked":"",
    "minimaxKeyConfigured":false,"minimaxKeyMasked":"",
    "provider":"tavily","tavilyKeyConfigured":true,"tavilyKeyMasked":"tvly-1****6789"})"));
}

TEST(WebSearch, PriorityClearingAndForeignMembers) {
  GatewayHome h;
  write_text(h.file(), R"({"gateway":{"port":18789},"plugins":{"entries":{"minimax":{"config":{"webSearch":
    {"apiKey":"mm-key-123456","other":1}},"x":2}}},"tools":{"web":{"search":{"keep":true}}}})");

  // A stored minimax key stays first when only a deepseek key is given.
  ASSERT_EQ(answer(configure_web_search(none, none, std::string("ds"), unchecked)), "ok:ok");
  json d = h.doc();
  EXPECT_EQ(d["tools"]["web"]["search"], json::parse(R"({"enabled":true,"keep":true,"provider":"minimax"})"));
  EXPECT_EQ(d["plugins"]["entries"]["deepseek-search"],
            json::parse(R"({"config":{"webSearch":{"apiKey":"ds"}},"enabled":true})"));
  EXPECT_EQ(d["gateway"], json::parse(R"({"port":18789})"));

  // Clearing minimax (blanks) hands over to deepseek-search; minimax keeps its region and members.
  ASSERT_EQ(answer(configure_web_search(std::string(" \u3000"), none, none, unchecked)), "ok:ok");
  d = h.doc();
  EXPECT_EQ(d["tools"]["web"]["search"]["provider"], "deepseek-search");
  EXPECT_EQ(d["plugins"]["entries"]["minimax"],
            json::parse(R"({"config":{"webSearch":{"apiKey":"","other":1,"region":"cn"}},"x":2})"));

  // Clearing the last key turns search off and removes the provider.
  ASSERT_EQ(answer(configure_web_search(none, none, std::string(""), unchecked)), "ok:ok");
  d = h.doc();
  EXPECT_EQ(d["tools"]["web"]["search"], json::parse(R"({"enabled":false,"keep":true})"));
  EXPECT_EQ(d["plugins"]["entries"]["deepseek-search"]["enabled"], false);
  EXPECT_EQ((*get_web_search_config())["configured"], false);
}

TEST(WebSearch, WrongKindsReplacedAndBlankStoredKeyCounts) {
  GatewayHome h;
  write_text(h.file(), R"({"plugins":"text","tools":[1]})");
  ASSERT_EQ(answer(configure_web_search(none, none, none, unchecked)), "ok:ok");
  EXPECT_EQ(h.doc(), json::parse(R"({"plugins":"text","tools":{"web":{"search":{"enabled":false}}}})"));

  ASSERT_EQ(answer(configure_web_search(std::string("k"), none, none, unchecked)), "ok:ok");
  EXPECT_EQ(h.doc()["plugins"],
            json::parse(R"({"entries":{"minimax":{"config":{"webSearch":{"apiKey":"k","region":"cn"}}}}})"));

  // A stored key of blanks is a key: it is reported and masked, not trimmed.
  write_text(h.file(), R"({"plugins":{"entries":{"tavily":{"config":{"webSearch":{"apiKey":"   "}}}}}})");
  auto cfg = *get_web_search_config();
  EXPECT_EQ(cfg["tavilyKeyConfigured"], true);
  EXPECT_EQ(cfg["tavilyKeyMasked"], "已配置");
  ASSERT_EQ(answer(configure_web_search(none, none, none, unchecked)), "ok:ok");
  EXPECT_EQ(h.doc()["tools"]["web"]["search"]["provider"], "tavily");
}

TEST(WebSearch, FilesThatCannotBeUsedAreNeverReplaced) {
  GatewayHome h;
  EXPECT_EQ(*get_web_search_config(), json::parse(R"({"configured":false})"));
  for (std::string text : {std::string("{broken"), std::string("[1,2]"), std::string("{\"a\":\"\xff\"}")}) {
    write_text(h.file(), text);
    auto r = configure_web_search(std::string("k"), none, none, unchecked);
    EXPECT_FALSE(r) << text;  // nothing stored, so never "ok"
    EXPECT_EQ(read_text(h.file()), text);
  }
  // A directory where the file should be: named, with the system's text.
  std::filesystem::remove(h.file());
  std::filesystem::create_directories(h.file());
  auto r = configure_web_search(std::string("k"), none, none, unchecked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法读取配置文件 " + h.file().string() + "：Is a directory (os error 21)");
}

TEST(WebSearch, AServiceWhosePluginTheGatewayLacksIsRefusedAndNothingIsWritten) {
  GatewayHome h;
  NoPluginVariables unset;
  const auto runtime = std::optional(make_plugin_runtime(h.t / "runtime"));
  // Written before: a Tavily key the gateway would fetch its plugin for at its start.
  write_text(
      h.file(),
      R"({"plugins":{"entries":{"tavily":{"enabled":true,"config":{"webSearch":{"apiKey":"tvly-old"}}}}},
    "tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})");
  const std::string before = read_text(h.file());
  const std::string tail = "搜索需要的 Gateway 插件未随乌玛罗提供，乌玛罗的 Gateway 无法使用";
  struct Case {
    Key minimax, tavily, deepseek;
    std::string said;
  } cases[] = {
      {none, "tvly-1", none, "Tavily " + tail + "该服务：本次未保存任何搜索 Key。请清空 Tavily Key 后再保存"},
      {none, none, " sk-ds ",
       "DeepSeek " + tail + "该服务：本次未保存任何搜索 Key。请清空 DeepSeek API Key 后再保存"},
      {"sk-mm", "tvly-1", "sk-ds",
       "Tavily、DeepSeek " + tail +
           "这些服务：本次未保存任何搜索 Key。请清空 Tavily Key、DeepSeek API Key 后再保存"},
  };
  for (const auto& c : cases) {
    auto r = configure_web_search(c.minimax, c.tavily, c.deepseek, runtime);
    ASSERT_FALSE(r) << c.said;
    EXPECT_EQ(r.error(), c.said);
    EXPECT_EQ(read_text(h.file()), before) << c.said;
  }

  // MiniMax's plugin is the runtime's own: saved, and the Tavily entry written before no longer asks the
  // gateway to fetch its plugin. Clearing a key asks for nothing.
  ASSERT_EQ(answer(configure_web_search(std::string("sk-mm"), std::string(" "), none, runtime)), "ok:ok");
  json d = h.doc();
  EXPECT_EQ(d["tools"]["web"]["search"], json::parse(R"({"enabled":true,"provider":"minimax"})"));
  EXPECT_EQ(d["plugins"]["entries"]["tavily"],
            json::parse(R"({"enabled":false,"config":{"webSearch":{"apiKey":""}}})"));
  EXPECT_EQ(d["plugins"]["entries"]["minimax"]["config"]["webSearch"]["apiKey"], "sk-mm");

  // A plugin the user installed where the gateway loads it from serves the service.
  write_text(h.t / ".openclaw/extensions/tavily/openclaw.plugin.json", R"({"id":"tavily"})");
  ASSERT_EQ(answer(configure_web_search(none, std::string("tvly-2"), none, runtime)), "ok:ok");
  EXPECT_EQ(h.doc()["plugins"]["entries"]["tavily"]["enabled"], true);
}
