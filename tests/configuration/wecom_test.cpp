// WeCom accounts: validation, the channel and bindings in openclaw.json, the account file.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/startup.hpp"
#include "base/json_file.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "support/build_paths.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

struct Homes {
  TempHome t{{.openclaw_home_here = true}};
  // The runtime's plugin folder the saves name.
  std::filesystem::path plugin = t / "app/runtime/plugins/wecom-openclaw-plugin";
  std::filesystem::path gateway_file() const { return t / ".openclaw/openclaw.json"; }
  std::filesystem::path account_file() const { return t / ".ulmaro/wecom_accounts.json"; }
};

WecomAccount account(std::string id, std::optional<std::string> agent = std::nullopt,
                     std::string name = "N") {
  return {std::move(id), std::move(name), "bot", "sec", std::string("b1"), std::move(agent)};
}

std::string answer(const Result<std::string>& r) { return r ? "ok:" + *r : "err:" + r.error(); }

}  // namespace

TEST(Wecom, ValidationTexts) {
  const std::string rule = "不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";
  struct Case {
    std::vector<WecomAccount> list;
    std::string want;
  } cases[] = {
      {{account(" \t")}, "账号 ID 不能为空"},
      {{account("_a")}, "账号 ID「_a」" + rule},
      {{account("-a")}, "账号 ID「-a」" + rule},
      {{account("a.b")}, "账号 ID「a.b」" + rule},
      {{account("a b")}, "账号 ID「a b」" + rule},
      {{account("销售")}, "账号 ID「销售」" + rule},
      {{account(std::string(65, 'a'))}, "账号 ID「" + std::string(65, 'a') + "」" + rule},
      {{account("Sales"), account("sales")}, "账号 ID 重复：sales"},
      {{account("a", std::nullopt, " ")}, "「a」的企业微信名字不能为空"},
      {{{"a", " Name ", " ", "s", std::nullopt, std::nullopt}}, "「 Name 」的 Bot ID / Secret 不能为空"},
      {{{"a", "n", "b", "\u3000", std::nullopt, std::nullopt}}, "「n」的 Bot ID / Secret 不能为空"},
  };
  for (const auto& c : cases) {
    auto r = validate_wecom_accounts(c.list);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(validate_wecom_accounts({account(std::string(64, 'a')), account(" ok_1-x ")}));
}

TEST(Wecom, SaveKeepsForeignBindingsAndAddsWecomOnes) {
  Homes h;
  write_text(h.gateway_file(), R"({"bindings":[{"agentId":"x","match":{"channel":"telegram"}},7,
    {"agentId":"old","match":{"channel":"wecom","accountId":"gone"}},{"agentId":"y"}],
    "channels":{"telegram":{"on":1},"wecom":{"accounts":{"gone":{"name":"g"}},"extra":true}},"models":{}})");
  std::vector<WecomAccount> list = {account(" s1 ", "openclaw/openclaw/main"),
                                    account("s2", "openclaw-helper"), account("s3", ""),
                                    account("s4", "plain")};
  ASSERT_EQ(answer(save_wecom_accounts(list, h.plugin)), "ok:ok");
  json d = json::parse(read_text(h.gateway_file()));
  EXPECT_EQ(d["bindings"], json::parse(R"([{"agentId":"x","match":{"channel":"telegram"}},7,{"agentId":"y"},
    {"agentId":"openclaw/main","match":{"accountId":" s1 ","channel":"wecom"}},
    {"agentId":"helper","match":{"accountId":"s2","channel":"wecom"}},
    {"agentId":"plain","match":{"accountId":"s4","channel":"wecom"}}])"));
  EXPECT_EQ(d["channels"]["telegram"], json::parse(R"({"on":1})"));
  const json& wecom = d["channels"]["wecom"];
  EXPECT_EQ(wecom["enabled"], true);
  EXPECT_EQ(wecom["connectionMode"], "websocket");
  EXPECT_EQ(wecom["extra"], true);
  // An account of an earlier save keeps its entry, switched off.
  EXPECT_EQ(wecom["accounts"]["gone"], json::parse(R"({"name":"g","enabled":false})"));
  EXPECT_EQ(wecom["accounts"][" s1 "], json::parse(R"({"botId":"bot","name":"N","secret":"sec"})"));
  EXPECT_EQ(d["models"], json::object());
  // The channel is a plugin's: its folder is loaded and trusted with it.
  EXPECT_EQ(d["plugins"], json::parse(R"({"load":{"paths":[")" + h.plugin.string() +
                                      R"("]},"entries":{"wecom-openclaw-plugin":{"enabled":true}}})"));

  // Pretty, sorted keys, nulls written.
  const std::string file = read_text(h.account_file());
  EXPECT_EQ(file, *pretty_json(json::parse(file)));
  EXPECT_EQ(json::parse(file)["accounts"][2],
            json::parse(R"({"accountId":"s3","botId":"bot","boundAgentId":"",
    "boundBotId":"b1","name":"N","secret":"sec"})"));
  auto back = get_wecom_accounts();
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].accountId, " s1 ");
  EXPECT_EQ(back[2].boundAgentId, std::optional<std::string>(""));
  EXPECT_EQ(json(encode_wecom_account(back[0])).dump(),
            json::parse(R"({"accountId":" s1 ","name":"N","botId":"bot","secret":"sec","boundBotId":"b1",
              "boundAgentId":"openclaw/openclaw/main"})")
                .dump());

  // The empty list: channel off, every WeCom binding gone, stored accounts kept and each off.
  ASSERT_EQ(answer(save_wecom_accounts({}, h.plugin)), "ok:ok");
  d = json::parse(read_text(h.gateway_file()));
  EXPECT_EQ(d["channels"]["wecom"]["enabled"], false);
  EXPECT_EQ(d["channels"]["wecom"]["accounts"].size(), 5u);
  for (const auto& [id, entry] : d["channels"]["wecom"]["accounts"].items())
    EXPECT_EQ(entry["enabled"], false) << id;
  EXPECT_EQ(d["bindings"].size(), 3u);
  EXPECT_EQ(json::parse(read_text(h.account_file())), json::parse(R"({"accounts":[]})"));
}

TEST(Wecom, RefusalsAndUnusableFilesChangeNoBytes) {
  Homes h;
  write_text(h.gateway_file(), R"({"channels":{},"bindings":{}})");
  write_text(h.account_file(), R"({"accounts":[]})");
  const std::string gw = read_text(h.gateway_file()), acc = read_text(h.account_file());
  EXPECT_EQ(answer(save_wecom_accounts({account("Sales"), account("sales")}, h.plugin)),
            "err:账号 ID 重复：sales");
  EXPECT_EQ(read_text(h.gateway_file()), gw);
  EXPECT_EQ(read_text(h.account_file()), acc);

  // A bindings value of another kind is rebuilt as the list of bindings.
  ASSERT_EQ(answer(save_wecom_accounts({account("a", "agent")}, h.plugin)), "ok:ok");
  EXPECT_EQ(json::parse(read_text(h.gateway_file()))["bindings"],
            json::parse(R"([{"agentId":"agent","match":{"accountId":"a","channel":"wecom"}}])"));

  // Unparsable: neither file changes, and the answer says so.
  write_text(h.gateway_file(), "{oops");
  const std::string acc2 = read_text(h.account_file());
  auto r = save_wecom_accounts({account("c")}, h.plugin);
  EXPECT_FALSE(r);
  EXPECT_EQ(read_text(h.gateway_file()), "{oops");
  EXPECT_EQ(read_text(h.account_file()), acc2);
}

TEST(Wecom, AFileWithNoPlaceForTheAccountsIsRefusedAndNeitherFileChanges) {
  // Each shape once with the plugin (adding) and once without it (removing the saved account).
  const std::string cannot = "，无法写入企业微信账号";
  struct Case {
    const char* file;
    std::string error;
    bool without_plugin_too;  // the removal has nothing to write into, so it is refused as well
  } cases[] = {
      {"[1, 2]", "openclaw.json 的顶层不是对象" + cannot, true},
      {R"("text")", "openclaw.json 的顶层不是对象" + cannot, true},
      {R"({"channels":"none"})", "openclaw.json 中的 channels 不是对象" + cannot, false},
      {R"({"channels":{"wecom":"text"}})", "openclaw.json 中的 channels.wecom 不是对象" + cannot, false},
      {R"({"channels":{"wecom":{"accounts":[]}}})",
       "openclaw.json 中的 channels.wecom.accounts 不是对象" + cannot, false},
  };
  for (const auto& c : cases) {
    for (bool with_plugin : {true, false}) {
      if (!with_plugin && !c.without_plugin_too) continue;
      Homes h;
      write_text(h.gateway_file(), c.file);
      write_text(h.account_file(), R"({"accounts":[["a","N","bot","sec"]]})");
      const std::string acc = read_text(h.account_file());
      const auto list =
          with_plugin ? std::vector<WecomAccount>{account("a"), account("b")} : std::vector<WecomAccount>{};
      const auto plugin = with_plugin ? std::optional(h.plugin) : std::nullopt;
      EXPECT_EQ(answer(save_wecom_accounts(list, plugin)), "err:" + c.error) << c.file;
      EXPECT_EQ(read_text(h.gateway_file()), c.file) << c.file;
      EXPECT_EQ(read_text(h.account_file()), acc) << c.file;
      EXPECT_FALSE(std::filesystem::exists(h.account_file().string() + ".next")) << c.file;
    }
  }
  // Null members are absent ones: the save fills them in.
  Homes h;
  write_text(h.gateway_file(), R"({"channels":{"wecom":{"accounts":null}}})");
  ASSERT_EQ(answer(save_wecom_accounts({account("a")}, h.plugin)), "ok:ok");
  EXPECT_EQ(json::parse(read_text(h.gateway_file()))["channels"]["wecom"]["accounts"],
            json::parse(R"({"a":{"botId":"bot","name":"N","secret":"sec"}})"));
}

TEST(Wecom, ADeletedAccountStaysInTheChannelSwitchedOff) {
  // The card's steps, each a whole list; after each, the channel's entries the gateway would run.
  const WecomAccount a = account("a"), b = account("b"), ops = account("Ops"), ops_lower = account("ops");
  WecomAccount a2 = account("a");
  a2.secret = "sec2";
  struct Step {
    std::vector<WecomAccount> list;
    const char* accounts;  // channels.wecom.accounts after the save
    bool channel_on;
  } steps[] = {
      {{a}, R"({"a":{"botId":"bot","name":"N","secret":"sec"}})", true},
      {{}, R"({"a":{"botId":"bot","enabled":false,"name":"N","secret":"sec"}})", false},
      {{b},
       R"({"a":{"botId":"bot","enabled":false,"name":"N","secret":"sec"},
           "b":{"botId":"bot","name":"N","secret":"sec"}})",
       true},
      // Saved again, with a new secret: on again, the earlier entry replaced whole.
      {{b, a2},
       R"({"a":{"botId":"bot","name":"N","secret":"sec2"},"b":{"botId":"bot","name":"N","secret":"sec"}})",
       true},
      {{a2, ops},
       R"({"a":{"botId":"bot","name":"N","secret":"sec2"},"b":{"botId":"bot","enabled":false,"name":"N","secret":"sec"},
           "Ops":{"botId":"bot","name":"N","secret":"sec"}})",
       true},
      // The gateway reads "Ops" and "ops" as one account: the listed spelling is the only entry.
      {{ops_lower},
       R"({"a":{"botId":"bot","enabled":false,"name":"N","secret":"sec2"},"b":{"botId":"bot","enabled":false,"name":"N","secret":"sec"},
           "ops":{"botId":"bot","name":"N","secret":"sec"}})",
       true},
  };
  Homes h;
  // A user's own keys in an entry stay; an entry of another kind is not ours to switch.
  write_text(h.gateway_file(),
             R"({"channels":{"wecom":{"accounts":{"mine":{"botId":"x","dmPolicy":"open"},"odd":7}}}})");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_EQ(answer(save_wecom_accounts(steps[i].list, h.plugin)), "ok:ok") << i;
    json wecom = json::parse(read_text(h.gateway_file()))["channels"]["wecom"];
    EXPECT_EQ(wecom["accounts"]["mine"], json::parse(R"({"botId":"x","dmPolicy":"open","enabled":false})"))
        << i;
    EXPECT_EQ(wecom["accounts"]["odd"], 7) << i;
    wecom["accounts"].erase("mine");
    wecom["accounts"].erase("odd");
    EXPECT_EQ(wecom["accounts"], json::parse(steps[i].accounts)) << i;
    EXPECT_EQ(wecom["enabled"], steps[i].channel_on) << i;
  }
}

TEST(Wecom, WithoutThePluginOrItsKeysNothingIsWritten) {
  Homes h;
  const std::string before = R"({"channels":{},"plugins":{"load":{"paths":"/mine"}}})";
  write_text(h.gateway_file(), before);
  write_text(h.account_file(), R"({"accounts":[]})");
  // A runtime without the plugin: the gateway would refuse the whole file for the channel.
  auto r = save_wecom_accounts({account("a", "main")}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("没有企业微信插件"), std::string::npos) << r.error();
  // Load paths of another kind leave no place for the plugin: the channel is not written either.
  r = save_wecom_accounts({account("a", "main")}, h.plugin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "openclaw.json 中的 plugins.load.paths 不是列表，无法加入企业微信插件");
  EXPECT_EQ(read_text(h.gateway_file()), before);
  EXPECT_EQ(read_text(h.account_file()), R"({"accounts":[]})");
}

TEST(Wecom, RemovingAccountsWithoutThePluginTakesTheChannelOut) {
  // Saved accounts, and a runtime that lost the plugin: the gateway refuses "unknown channel id: wecom".
  const std::string gateway = R"({"gateway":{"mode":"local"},"channels":{"telegram":{"on":1},
    "wecom":{"enabled":true,"accounts":{"a":{"name":"N"},"b":{"name":"N"}}}},
    "bindings":[{"agentId":"x","match":{"channel":"telegram"}},{"agentId":"m","match":{"channel":"wecom","accountId":"a"}}],
    "plugins":{"load":{"paths":["/mine","/gone/runtime/plugins/wecom-openclaw-plugin"]},
      "entries":{"wecom-openclaw-plugin":{"enabled":true}}}})";
  // What the gateway can start with: no channel, no binding to it, no load path to a missing folder,
  // and no entry asking for the plugin, which offline it cannot verify.
  const json without = json::parse(R"({"gateway":{"mode":"local"},"channels":{"telegram":{"on":1}},
    "bindings":[{"agentId":"x","match":{"channel":"telegram"}}],
    "plugins":{"load":{"paths":["/mine"]},"entries":{}}})");
  WecomAccount changed = account("a", "m");
  changed.secret = "new";
  struct Case {
    const char* name;
    std::vector<WecomAccount> list;
    std::string answer;  // the start of it
    bool written;
  } cases[] = {
      {"all removed", {}, "ok:ok", true},
      {"one removed",
       {account("b", "m")},
       "err:已删除；其余 1 个企业微信账号未连接：此安装的运行时中没有企业微信插件",
       true},
      {"the same list",
       {account("a", "m"), account("b", "m")},
       "err:此安装的运行时中没有企业微信插件",
       false},
      {"one changed", {changed}, "err:此安装的运行时中没有企业微信插件", false},
      {"one added",
       {account("a", "m"), account("b", "m"), account("c")},
       "err:此安装的运行时中没有企业微信插件",
       false},
  };
  for (const auto& c : cases) {
    Homes h;
    write_text(h.gateway_file(), gateway);
    write_text(h.account_file(),
               R"({"accounts":[["a","N","bot","sec","b1","m"],["b","N","bot","sec","b1","m"]]})");
    const std::string accounts_before = read_text(h.account_file());
    const std::string got = answer(save_wecom_accounts(c.list, std::nullopt));
    EXPECT_TRUE(got.starts_with(c.answer)) << c.name << ": " << got;
    if (c.written) {
      EXPECT_EQ(json::parse(read_text(h.gateway_file())), without) << c.name;
      auto saved = get_wecom_accounts();
      ASSERT_EQ(saved.size(), c.list.size()) << c.name;
      for (std::size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i].accountId, c.list[i].accountId) << c.name;
    } else {
      EXPECT_EQ(read_text(h.gateway_file()), gateway) << c.name;
      EXPECT_EQ(read_text(h.account_file()), accounts_before) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(h.account_file().string() + ".next")) << c.name;
  }
}

TEST(Wecom, ConcurrentSavesLeaveBothFilesDescribingTheSameSave) {
  Homes h;
  // Each thread saves the account bound to an agent of its own; afterwards the gateway's binding and
  // the card's account name the same agent, whichever save came last.
  constexpr int kThreads = 4, kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<std::string> answers(kThreads);
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        const std::vector<WecomAccount> list = {account("a", "agent" + std::to_string(i))};
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        answers[i] = answer(save_wecom_accounts(list, h.plugin));
      });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) ASSERT_EQ(a, "ok:ok");
    const json d = json::parse(read_text(h.gateway_file()));
    const auto saved = get_wecom_accounts();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(d["bindings"].size(), 1u);
    ASSERT_EQ(d["bindings"][0]["agentId"], *saved[0].boundAgentId) << "round " << round;
  }
}

TEST(Wecom, ASaveKilledBetweenItsTwoFilesIsFinishedFromItsJournal) {
  Homes h;
  ASSERT_EQ(answer(save_wecom_accounts({account("a", "old")}, h.plugin)), "ok:ok");
  // A save that ended leaves nothing to finish.
  auto none = finish_interrupted_wecom_save(h.plugin);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // Killed after its journal: the gateway's file and the card still hold the save before.
  const std::filesystem::path journal = h.account_file().string() + ".next";
  write_text(journal,
             R"({"accounts":[["a","N","bot","sec","b1","new"],["b","N","bot","sec","b1","other"]]})");
  auto finished = finish_interrupted_wecom_save(h.plugin);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(std::filesystem::exists(journal));
  const json d = json::parse(read_text(h.gateway_file()));
  EXPECT_EQ(d["bindings"], json::parse(R"([{"agentId":"new","match":{"accountId":"a","channel":"wecom"}},
    {"agentId":"other","match":{"accountId":"b","channel":"wecom"}}])"));
  ASSERT_EQ(get_wecom_accounts().size(), 2u);
  EXPECT_EQ(get_wecom_accounts()[1].boundAgentId, std::optional<std::string>("other"));
  EXPECT_FALSE(*finish_interrupted_wecom_save(h.plugin));

  // A journal that cannot be read, or whose list no save would take, is no save: dropped, the files
  // left as they are, whichever step finds it.
  struct Case {
    const char* journal;
    const char* error;
  } cases[] = {
      {"{", "企业微信账号的未完成保存无法读取，已丢弃"},
      {R"({"accounts":[["../x","N","bot","sec"]]})", "企业微信账号的未完成保存不合规（账号 ID「../x」不合法"},
      {R"({"accounts":[["","N","bot","sec"]]})",
       "企业微信账号的未完成保存不合规（账号 ID 不能为空），已丢弃"},
      {R"({"accounts":[["c","N","bot","sec\nX-Injected: 1"]]})",
       "企业微信账号的未完成保存不合规（「N」的 Secret"},
      {R"({"accounts":[["c","N","bot","sec"],["C","N","bot","sec"]]})",
       "企业微信账号的未完成保存不合规（账号 ID 重复：C），已丢弃"},
  };
  const std::string gw = read_text(h.gateway_file()), acc = read_text(h.account_file());
  for (const auto& c : cases) {
    write_text(journal, c.journal);
    auto r = finish_interrupted_wecom_save(h.plugin);
    ASSERT_FALSE(r) << c.journal;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_FALSE(std::filesystem::exists(journal)) << c.journal;
    EXPECT_EQ(read_text(h.gateway_file()), gw) << c.journal;
    EXPECT_EQ(read_text(h.account_file()), acc) << c.journal;

    // A save finds it first: the journal goes with a log line, and the save is the user's own list.
    write_text(journal, c.journal);
    std::string saved;
    const std::string log =
        captured_log([&] { saved = answer(save_wecom_accounts(get_wecom_accounts(), h.plugin)); });
    ASSERT_EQ(saved, "ok:ok") << c.journal;
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_EQ(read_text(h.gateway_file()), gw) << c.journal;
    EXPECT_EQ(read_text(h.account_file()), acc) << c.journal;
  }
}

TEST(Wecom, FailedAccountFileWriteIsNotOk) {
  Homes h;
  std::filesystem::create_directories(h.account_file());  // a directory where the file goes
  auto r = save_wecom_accounts({account("a")}, h.plugin);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入配置失败: ")) << r.error();
}

TEST(Wecom, ListingHidesABrokenFile) {
  Homes h;
  EXPECT_TRUE(get_wecom_accounts().empty());
  write_text(
      h.account_file(),
      R"({"accounts":[["i","n","b","s",null,"ag"],{"accountId":"j","name":"n","botId":"b","secret":"s","x":1}]})");
  auto list = get_wecom_accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].boundAgentId, std::optional<std::string>("ag"));
  EXPECT_EQ(list[1].boundBotId, std::nullopt);
  for (const char* text : {R"({"accounts":[{"accountId":"j","name":"n","botId":"b"}]})", R"({"accounts":{}})",
                           R"({"accounts":[["a","b","c"]]})", "nope"}) {
    write_text(h.account_file(), text);
    EXPECT_TRUE(get_wecom_accounts().empty()) << text;
  }
}

TEST(Wecom, CommandDecodingNamesTheRecord) {
  TempDir t;
  std::vector<std::string> env = {"HOME=" + t.path.string(), "OPENCLAW_HOME=" + t.path.string()};
  struct Case {
    std::string args, error;
  } cases[] = {
      {R"({"accounts":[{"accountId":"a","name":"n","botId":"b"}]})", "missing field `secret`"},
      {R"({"accounts":["x"]})", "invalid type: string \"x\", expected struct WecomAccount"},
      {R"({"accounts":[["a","b","c","d","e","f","g"]]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"accounts":[{"accountId":"a","name":"n","botId":"b","secret":"s","boundAgentId":5}]})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = run({ULMARO_CMD, "save_wecom_accounts", c.args}, {}, env);
    EXPECT_EQ(json::parse(r.out)["error"],
              "invalid args `accounts` for command `save_wecom_accounts`: " + c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(t / ".openclaw"));

  // The driver finds the plugin in the runtime folder beside it; without one the save is refused.
  namespace fs = std::filesystem;
  const fs::path app = t / "app", driver = app / "ulmaro-cmd";
  fs::create_directories(app / "runtime");
  std::error_code linked;
  fs::create_hard_link(ULMARO_CMD, driver, linked);
  if (linked) fs::copy_file(ULMARO_CMD, driver);
  const std::string args = R"({"accounts":[["a","n","b","s"]]})";
  auto r = run({driver.string(), "save_wecom_accounts", args}, {}, env);
  EXPECT_NE(r.out.find("没有企业微信插件"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(t / ".openclaw/openclaw.json"));
  write_text(app / "runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json", "{}");
  r = run({driver.string(), "save_wecom_accounts", args}, {}, env);
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":\"ok\"}\n") << r.err;
  EXPECT_EQ(json::parse(read_text(t / ".openclaw/openclaw.json"))["plugins"]["load"]["paths"],
            json::array({(app / "runtime/plugins/wecom-openclaw-plugin").string()}));
  r = run({ULMARO_CMD, "get_wecom_accounts"}, {}, env);
  EXPECT_EQ(json::parse(r.out)["value"],
            json::parse(R"([{"accountId":"a","boundAgentId":null,"boundBotId":null,
    "botId":"b","name":"n","secret":"s"}])"));

  // The plugin gone again: adding stays refused, removing the saved account is what brings the gateway back.
  fs::remove_all(app / "runtime/plugins");
  r = run({driver.string(), "save_wecom_accounts", R"({"accounts":[["a","n","b","s"],["c","n","b","s"]]})"},
          {}, env);
  EXPECT_NE(r.out.find("没有企业微信插件"), std::string::npos) << r.out;
  r = run({driver.string(), "save_wecom_accounts", R"({"accounts":[]})"}, {}, env);
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":\"ok\"}\n") << r.err;
  const json gateway = json::parse(read_text(t / ".openclaw/openclaw.json"));
  EXPECT_FALSE(gateway["channels"].contains("wecom")) << gateway;
  EXPECT_EQ(gateway["plugins"], json::parse(R"({"load":{"paths":[]},"entries":{}})"));
  EXPECT_EQ(json::parse(read_text(t / ".ulmaro/wecom_accounts.json")), json::parse(R"({"accounts":[]})"));
}

TEST(Wecom, StatusIsTheResponsePayloadOrNull) {
  EXPECT_EQ(wecom_status_payload(
                json::parse(R"({"type":"res","id":"1","ok":true,"payload":{"channelAccounts":{}}})")),
            json::parse(R"({"channelAccounts":{}})"));
  EXPECT_TRUE(
      wecom_status_payload(json::parse(R"({"type":"res","id":"1","ok":false,"error":"x"})")).is_null());

  // Before any gateway connection the request's own text comes back unchanged.
  TempDir t;
  auto r = run({ULMARO_CMD, "get_wecom_status"}, {}, {"HOME=" + t.path.string()});
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Gateway not connected\"}\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Wecom, ABindingTheGatewayCannotLoadIsRefusedAndNeitherFileChanges) {
  // The gateway validates a binding against its roster (agents.entries, else agents.list) in canonical
  // form, "main" always; with no roster it checks none.
  struct Case {
    const char* agents;
    const char* bound;
    bool refused;
  } cases[] = {
      {R"({"list":[{"id":"main"},{"id":"p-custom"}]})", "openclaw/ghost", true},
      {R"({"list":[{"id":"p-custom"}]})", "openclaw/p-custom", false},
      {R"({"list":[{"id":"Bot1"}]})", "openclaw-bot1", false},
      {R"({"list":[{"id":"my agent"}]})", "my-agent", false},
      {R"({"list":[{"id":"x"}]})", "main", false},
      {R"({"list":[{"id":"x"}]})", "Main", true},
      {R"({"list":[{"id":"x"}],"entries":{"ghost":{}}})", "ghost", false},
      {R"({"list":[{"id":"ghost"}],"entries":{"x":{}}})", "ghost", true},
      {R"({"list":[]})", "ghost", false},
      {R"({"defaults":{}})", "ghost", false},
  };
  for (const auto& c : cases) {
    Homes h;
    write_text(h.gateway_file(), std::string(R"({"agents":)") + c.agents + "}");
    write_text(h.account_file(), R"({"accounts":[]})");
    const std::string gw = read_text(h.gateway_file());
    WecomAccount a = account("Ops", std::string(c.bound), "运维");
    a.boundBotId = "b-1";
    const std::string got = answer(save_wecom_accounts({a}, h.plugin));
    if (!c.refused) {
      EXPECT_EQ(got, "ok:ok") << c.agents << " " << c.bound;
      continue;
    }
    const std::string agent = c.bound == std::string("openclaw/ghost") ? "ghost" : c.bound;
    EXPECT_TRUE(got.starts_with("err:企业微信账号「运维」（Ops）绑定的机器人「b-1」的智能体「" + agent +
                                "」不在本机 Gateway 中，Gateway 无法加载该绑定；未保存。请改选其他机器人，"
                                "或在「我的机器人」里新建一个机器人后选它"))
        << c.agents << " " << got;
    EXPECT_EQ(read_text(h.gateway_file()), gw) << c.agents;
    EXPECT_EQ(read_text(h.account_file()), R"({"accounts":[]})") << c.agents;
    EXPECT_FALSE(std::filesystem::exists(h.account_file().string() + ".next")) << c.agents;
  }
}

TEST(Wecom, AnAccountWhoseAgentWentIsSwitchedOffAtTheNextSave) {
  // Saved while its agent was there; the agent has gone since. A save of the list with it unchanged
  // (the card adds another account) is taken: the gateway gets no binding it would refuse, and the
  // account stays listed, switched off, until it is bound again.
  Homes h;
  write_text(h.gateway_file(), R"({"agents":{"list":[{"id":"keep"},{"id":"gone"}]}})");
  const WecomAccount orphan = account("a", "openclaw/gone"), other = account("b", "openclaw/keep");
  ASSERT_EQ(answer(save_wecom_accounts({orphan}, h.plugin)), "ok:ok");
  json d = json::parse(read_text(h.gateway_file()));
  d["agents"]["list"] = json::parse(R"([{"id":"keep"}])");
  write_text(h.gateway_file(), d.dump());
  std::string got;
  const std::string log = captured_log([&] { got = answer(save_wecom_accounts({orphan, other}, h.plugin)); });
  ASSERT_EQ(got, "ok:ok");
  EXPECT_NE(log.find(R"(WeCom account switched off, its binding dropped: account "a", agent "gone")"),
            std::string::npos)
      << log;
  d = json::parse(read_text(h.gateway_file()));
  EXPECT_EQ(d["bindings"],
            json::parse(R"([{"agentId":"keep","match":{"accountId":"b","channel":"wecom"}}])"));
  EXPECT_EQ(d["channels"]["wecom"]["accounts"]["a"]["enabled"], false);
  EXPECT_FALSE(d["channels"]["wecom"]["accounts"]["b"].contains("enabled"));
  ASSERT_EQ(get_wecom_accounts().size(), 2u);
  EXPECT_EQ(get_wecom_accounts()[0].boundAgentId, std::optional<std::string>("openclaw/gone"));
  // Changed (a new secret) it is a new save of that account, and refused.
  WecomAccount changed = orphan;
  changed.secret = "new";
  EXPECT_TRUE(
      answer(save_wecom_accounts({changed, other}, h.plugin)).starts_with("err:企业微信账号「N」（a）"));
}

TEST(Wecom, AJournalIsFinishedOnlyWhereASaveWouldBeTaken) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* saved;    // the account file
    const char* journal;  // what the killed save was writing
    bool plugin;
    bool journal_older;    // the account file written after the journal
    const char* error;     // the start of finish_interrupted_wecom_save's error; "" when finished
    const char* accounts;  // channels.wecom.accounts once finished; nullptr: not looked at
  } cases[] = {
      {"adds an account after the plugin went", R"({"accounts":[["a","N","bot","sec"]]})",
       R"({"accounts":[["a","N","bot","sec"],["b","N","bot","sec"]]})", false, false,
       "企业微信账号的未完成保存需要企业微信插件", nullptr},
      {"removes one after the plugin went", R"({"accounts":[["a","N","bot","sec"],["b","N","bot","sec"]]})",
       R"({"accounts":[["a","N","bot","sec"]]})", false, false, "", nullptr},
      {"older than the account file", R"({"accounts":[["a","N","bot","sec"]]})",
       R"({"accounts":[["c","N","bot","sec"]]})", true, true, "企业微信账号的未完成保存早于已保存的账号文件",
       nullptr},
      // A deleted account's entry of another kind is switched off like an object's; a user's own stays.
      {"deletes accounts with entries of another kind",
       R"({"accounts":[["a","N","bot","sec"],["b","N","bot","sec"],["c","N","bot","sec"]]})",
       R"({"accounts":[["a","N","bot","sec"]]})", true, false, "",
       R"({"a":{"botId":"bot","name":"N","secret":"sec"},"b":{"enabled":false},"C":{"enabled":false},"mine":null})"},
  };
  for (const auto& c : cases) {
    Homes h;
    write_text(h.plugin / "openclaw.plugin.json", R"({"id":"wecom-openclaw-plugin"})");
    const std::string gateway =
        R"({"channels":{"wecom":{"enabled":true,"accounts":{"a":{"botId":"bot","name":"N","secret":"sec"},"b":null,"C":"x","mine":null}}}})";
    write_text(h.gateway_file(), gateway);
    write_text(h.account_file(), c.saved);
    const fs::path journal = h.account_file().string() + ".next";
    write_text(journal, c.journal);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(journal, now - std::chrono::seconds(c.journal_older ? 10 : 0));
    fs::last_write_time(h.account_file(), now - std::chrono::seconds(c.journal_older ? 0 : 10));
    const auto plugin = c.plugin ? std::optional(h.plugin) : std::nullopt;
    auto r = finish_interrupted_wecom_save(plugin);
    EXPECT_FALSE(fs::exists(journal)) << c.name;
    if (*c.error) {
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
      }
      EXPECT_EQ(read_text(h.gateway_file()), gateway) << c.name;
      EXPECT_EQ(read_text(h.account_file()), c.saved) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(get_wecom_accounts().size(), json::parse(c.journal)["accounts"].size()) << c.name;
    if (c.accounts) {
      EXPECT_EQ(json::parse(read_text(h.gateway_file()))["channels"]["wecom"]["accounts"],
                json::parse(c.accounts))
          << c.name;
    }
  }
}

TEST(Wecom, AnAccountOffForItsMissingAgentIsMarkedSoInTheStatus) {
  // Only the switch-off for a missing agent is named as such; a user's own "enabled": false is not. The
  // agent may be the account file's, a hand binding's in openclaw.json, or, once the gateway took that
  // binding out with its agent, the one remembered of it.
  Homes h;
  write_text(h.account_file(), R"({"accounts":[
    {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/gone"},
    {"accountId":"hand","name":"H","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/Keep"},
    {"accountId":"on","name":"O","botId":"b","secret":"s","boundBotId":"3","boundAgentId":"openclaw/gone"},
    {"accountId":"free","name":"F","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null},
    {"accountId":"kf","name":"K","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null},
    {"accountId":"rebound","name":"R","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null}]})");
  write_text(h.t / ".ulmaro/wecom_bound_agents.json", R"({"accounts":{"kf":"gone","rebound":"gone"}})");
  const json entries = json::parse(R"([{"accountId":"sales","enabled":false,"running":false},
    {"accountId":"hand","enabled":false},{"accountId":"on","enabled":true,"running":true},
    {"accountId":"free","enabled":false},{"accountId":"other","enabled":false},
    {"accountId":"kf","enabled":false},{"accountId":"rebound","enabled":false},
    {"accountId":"byhand","enabled":false}])");
  // "rebound" is bound by hand to an agent there now; "byhand", of the channel only, to one that is not.
  const std::string bindings =
      R"("bindings":[{"agentId":"keep","match":{"channel":"wecom","accountId":"Rebound"}},
    {"agentId":"Gone","match":{"channel":"wecom","accountId":"byhand"}}])";
  struct {
    std::string gateway;  // openclaw.json
    bool payload;         // the answer wraps its body in "payload"
    bool marked;
  } cases[] = {
      {R"({"agents":{"list":[{"id":"main"},{"id":"keep"}]},)" + bindings + "}", false, true},
      {R"({"agents":{"list":[{"id":"main"},{"id":"keep"}]},)" + bindings + "}", true, true},
      // No roster: the gateway checks no binding, and nothing is said of one.
      {R"({"agents":{},)" + bindings + "}", false, false},
      {"{", false, false},
  };
  for (const auto& c : cases) {
    write_text(h.gateway_file(), c.gateway);
    const json body = {{"channelAccounts", {{"wecom", entries}}}};
    json status = c.payload ? json{{"payload", body}} : body;
    mark_wecom_accounts_without_agent(status);
    json want = entries;
    if (c.marked)
      for (int i : {0, 5, 7}) want[i]["agentMissing"] = true;
    EXPECT_EQ((c.payload ? status["payload"] : status)["channelAccounts"]["wecom"], want) << c.gateway;
  }
  json nothing = nullptr;
  mark_wecom_accounts_without_agent(nothing);
  EXPECT_EQ(nothing, nullptr);
}

TEST(Wecom, AnAccountWhoseRememberedAgentWentWithItsBindingIsSwitchedOff) {
  // The gateway takes an agent's bindings out with it, hand bindings among them: what a binding said is
  // remembered, so that the account goes off at the next start or link, and the card can say why.
  Homes h;
  const auto memo_file = h.t / ".ulmaro/wecom_bound_agents.json";
  write_text(h.account_file(), R"({"accounts":[
    {"accountId":"kf","name":"K","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null}]})");
  const std::string channel =
      R"("channels":{"wecom":{"enabled":true,"accounts":{"kf":{"botId":"b","secret":"s"}}}})";
  const auto roster = [](const char* ids) { return std::string(R"("agents":{"list":[)") + ids + "]}"; };
  const auto bound = [](const char* agent) {
    return std::string(R"("bindings":[{"agentId":")") + agent +
           R"(","match":{"channel":"wecom","accountId":"KF"}}])";
  };
  struct Case {
    const char* name;
    const char* remembered;  // the accounts object of the memo, or nullptr for none
    std::string gateway;     // openclaw.json
    bool off;                // kf switched off, its binding (if any) taken out
    json after;              // the memo's accounts afterwards
  } cases[] = {
      {"its agent and binding gone",
       R"({"kf":"helper"})",
       "{" + roster(R"({"id":"main"},{"id":"keep"})") + "," + channel + "}",
       true,
       {{"kf", "helper"}}},
      {"unbound while its agent is there", R"({"kf":"helper"})",
       "{" + roster(R"({"id":"main"},{"id":"helper"})") + "," + channel + "}", false, json::object()},
      {"bound again to an agent that is there",
       R"({"kf":"helper"})",
       "{" + roster(R"({"id":"main"},{"id":"keep"})") + "," + channel + "," + bound("keep") + "}",
       false,
       {{"kf", "keep"}}},
      {"a binding seen is remembered",
       nullptr,
       "{" + roster(R"({"id":"main"},{"id":"helper"})") + "," + channel + "," + bound("helper") + "}",
       false,
       {{"kf", "helper"}}},
      {"a binding to an agent not there",
       nullptr,
       "{" + roster(R"({"id":"main"})") + "," + channel + "," + bound("Helper") + "}",
       true,
       {{"kf", "Helper"}}},
      {"its entry gone", R"({"kf":"helper","old":"helper"})",
       "{" + roster(R"({"id":"main"})") + R"(,"channels":{"wecom":{"accounts":{}}}})", false, json::object()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(memo_file);
    if (c.remembered) write_text(memo_file, std::string(R"({"accounts":)") + c.remembered + "}");
    write_text(h.gateway_file(), c.gateway);
    Result<WecomSwitchOff> off = error("not run");
    const std::string log = captured_log([&] { off = switch_off_wecom_accounts_without_agent("test"); });
    ASSERT_TRUE(off) << c.name << ": " << off.error();
    const json d = json::parse(read_text(h.gateway_file()));
    json want = json::parse(c.gateway);
    if (c.off) {
      want["channels"]["wecom"]["accounts"]["kf"]["enabled"] = false;
      want["bindings"] = json::array();
      if (!json::parse(c.gateway).contains("bindings")) want.erase("bindings");
      EXPECT_EQ(off->keys, std::vector<std::string>{"kf"}) << c.name;
      EXPECT_NE(log.find("test: WeCom account switched off, its agent is not in the gateway's configuration: "
                         "account \""),
                std::string::npos)
          << c.name << "\n"
          << log;
    } else {
      EXPECT_TRUE(off->keys.empty()) << c.name;
      EXPECT_EQ(log.find("switched off"), std::string::npos) << c.name << "\n" << log;
    }
    EXPECT_EQ(d, want) << c.name;
    EXPECT_EQ(json::parse(read_text(memo_file))["accounts"], c.after) << c.name;
    // Settled: the next run writes no byte and switches nothing off, though it still names what it holds off.
    const std::string settled = read_text(h.gateway_file());
    const std::string quiet = captured_log([&] { off = switch_off_wecom_accounts_without_agent("test"); });
    EXPECT_EQ(read_text(h.gateway_file()), settled) << c.name;
    EXPECT_EQ(quiet.find("switched off"), std::string::npos) << c.name << "\n" << quiet;
    EXPECT_EQ(off->keys, c.off ? std::vector<std::string>{"kf"} : std::vector<std::string>{}) << c.name;
  }

  // Without a roster the gateway checks no binding: nothing changes and nothing is learnt.
  write_text(memo_file, R"({"accounts":{"kf":"helper"}})");
  const std::string bare = "{" + channel + "}";
  write_text(h.gateway_file(), bare);
  ASSERT_TRUE(switch_off_wecom_accounts_without_agent("test"));
  EXPECT_EQ(read_text(h.gateway_file()), bare);
  EXPECT_EQ(json::parse(read_text(memo_file)), json::parse(R"({"accounts":{"kf":"helper"}})"));
}

TEST(Wecom, TheAccountsOfAnAgentCountItsHandBindings) {
  // What deleting the agent switches off, as its confirmation names them: bound by the account file, or by
  // hand in openclaw.json (also an account the channel holds that the file does not).
  Homes h;
  write_text(h.account_file(), R"({"accounts":[
    {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/Helper"},
    {"accountId":"kf","name":"客服","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null},
    {"accountId":"ops","name":"运维","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/other"},
    {"accountId":"free","name":"空闲","botId":"b","secret":"s","boundBotId":null,"boundAgentId":null}]})");
  write_text(h.gateway_file(), R"({"channels":{"wecom":{"accounts":{"Sales":{},"kf":{},"ops":{},"free":{},
      "mine":{"name":"手工","botId":"mb","secret":"ms"},"bare":{}}}},
    "bindings":[{"agentId":"helper","match":{"channel":"wecom","accountId":"KF"}},
      {"agentId":"helper","match":{"channel":"wecom","accountId":"mine"}},
      {"agentId":"helper","match":{"channel":"wecom","accountId":"bare"}},
      {"agentId":"helper","match":{"channel":"telegram","accountId":"free"}},
      {"agentId":"helper","match":{"channel":"wecom"}}]})");
  auto app = make_app();
  const auto a = call(*app, "get_wecom_accounts", {{"agentId", "openclaw/helper"}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(json::parse(a.value().dump()), json::parse(R"([
    {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/Helper"},
    {"accountId":"kf","name":"客服","botId":"b","secret":"s","boundBotId":null,"boundAgentId":"helper"},
    {"accountId":"bare","name":"bare","botId":"","secret":"","boundBotId":null,"boundAgentId":"helper"},
    {"accountId":"mine","name":"手工","botId":"mb","secret":"ms","boundBotId":null,"boundAgentId":"helper"}])"));
  // Without an agent: the account file as it is.
  const auto all = call(*app, "get_wecom_accounts");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value().size(), 4u);
  EXPECT_EQ(all.value()[1]["boundAgentId"], nullptr);
}

TEST(Wecom, AnAccountADeletionHeldOffStaysOffThroughSavesUntilBoundAnewOrDeleted) {
  // "Sales" is bound to the agent by the account file, "kf" by hand in openclaw.json; "ops" to another
  // agent. The deletion holds both off; the gateway takes the agent and its bindings; an agent of the same
  // id is made again (the template proposes the old id). "left" stands for an account held by a deletion
  // that was killed before it switched anything off: still on, it is let go at the first save.
  Homes h;
  write_text(h.gateway_file(), R"({"agents":{"list":[{"id":"main"},{"id":"analyst"},{"id":"keep"}]}})");
  WecomAccount sales = account("Sales", "openclaw/analyst", "销售"), kf = account("kf", std::nullopt, "客服"),
               ops = account("ops", "openclaw/keep", "运维"), left = account("left", "openclaw/keep", "留");
  ASSERT_EQ(answer(save_wecom_accounts({sales, kf, ops, left}, h.plugin)), "ok:ok");
  json d = json::parse(read_text(h.gateway_file()));
  d["bindings"].push_back(
      json::parse(R"({"agentId":"analyst","match":{"channel":"wecom","accountId":"kf"}})"));
  write_text(h.gateway_file(), d.dump());

  auto hold = hold_off_wecom_accounts_of_agent("analyst");
  ASSERT_TRUE(hold) << hold.error();
  EXPECT_EQ(hold->before.size(), 2u);
  EXPECT_EQ(read_wecom_held_off(), (WecomHeldOff{{"sales", "analyst"}, {"kf", "analyst"}}));
  d = json::parse(read_text(h.gateway_file()));
  for (const char* id : {"Sales", "kf"})
    EXPECT_EQ(d["channels"]["wecom"]["accounts"][id]["enabled"], false) << id;
  EXPECT_EQ(d["bindings"].size(), 4u) << "the bindings are the gateway's to take out with the agent";
  // The gateway's deletion, then the agent made again under its id.
  d["bindings"] = json::parse(R"([{"agentId":"keep","match":{"channel":"wecom","accountId":"ops"}},
    {"agentId":"keep","match":{"channel":"wecom","accountId":"left"}}])");
  write_text(h.gateway_file(), d.dump());
  write_text(h.t / ".ulmaro/wecom_held_off.json",
             R"({"accounts":{"sales":"analyst","kf":"analyst","left":"x"}})");

  const auto enabled = [&](const char* id) {
    const json e = json::parse(read_text(h.gateway_file()))["channels"]["wecom"]["accounts"][id];
    return e.value("enabled", json(true));
  };
  const auto bound = [&](const char* id) {
    const json doc = json::parse(read_text(h.gateway_file()));
    for (const auto& b : doc["bindings"])
      if (b["match"].value("accountId", "") == id) return b["agentId"].get<std::string>();
    return std::string();
  };
  WecomAccount sales_anew = sales;
  sales_anew.boundBotId = "b2";
  struct Step {
    const char* what;
    std::vector<WecomAccount> list;
    std::map<const char*, json> enabled;
    std::map<const char*, std::string> bound;
    WecomHeldOff held;
  } steps[] = {
      {"another account added",
       {sales, kf, ops, left, account("new", "openclaw/keep")},
       {{"Sales", false}, {"kf", false}, {"ops", true}, {"left", true}, {"new", true}},
       {{"Sales", ""}, {"kf", ""}, {"left", "keep"}, {"new", "keep"}},
       {{"sales", "analyst"}, {"kf", "analyst"}}},
      {"the list saved again",
       {sales, kf, ops, left, account("new", "openclaw/keep")},
       {{"Sales", false}, {"kf", false}},
       {{"Sales", ""}},
       {{"sales", "analyst"}, {"kf", "analyst"}}},
      {"bound anew to the bot made again",
       {sales_anew, kf, ops, left},
       {{"Sales", true}, {"kf", false}},
       {{"Sales", "analyst"}},
       {{"kf", "analyst"}}},
      {"deleted from the card", {sales_anew, ops, left}, {{"kf", false}}, {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(answer(save_wecom_accounts(step.list, h.plugin)), "ok:ok");
    for (const auto& [id, want] : step.enabled) EXPECT_EQ(enabled(id), want) << id;
    for (const auto& [id, want] : step.bound) EXPECT_EQ(bound(id), want) << id;
    EXPECT_EQ(read_wecom_held_off(), step.held);
    if (step.held.contains("kf")) {
      // The card says why, though an agent of that id is there again.
      json status = {{"channelAccounts", {{"wecom", json::parse(R"([{"accountId":"kf","enabled":false},
        {"accountId":"ops","enabled":true}])")}}}};
      mark_wecom_accounts_without_agent(status);
      EXPECT_EQ(status["channelAccounts"]["wecom"][0].value("agentMissing", false), true);
      EXPECT_FALSE(status["channelAccounts"]["wecom"][1].contains("agentMissing"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(h.t / ".ulmaro/wecom_held_off.json"));
}
