// The configuration fix-ups at gateway start, on openclaw.json in a temporary gateway home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/plugin_runtime.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary home whose gateway folder holds openclaw.json, so no case sees
// files left by another test.
class ConfigFixups : public ::testing::Test {
 protected:
  TempHome t{{.openclaw_home_here = true}};
  fs::path dir = t / ".openclaw";
  fs::path file = dir / "openclaw.json";

  // store writes the raw text unchanged, so a later read_text can prove that a step kept the
  // file's exact bytes.
  void store(const std::string& text) { write_text(file, text); }
  // Parsing before comparing makes a check ignore key order and whitespace, since nlohmann::json
  // keeps object keys sorted.
  json stored() { return json::parse(read_text(file)); }
};

}  // namespace

// tools.exec.mode becomes "full" when absent, and a non-object tools or exec is replaced while
// sibling keys stay. The file keeps its bytes when exec already has a mode or a "security" key,
// when the top level is not an object, or when the text does not parse.
TEST_F(ConfigFixups, ExecAccessCases) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;   // nullptr: the file keeps its bytes
  } cases[] = {
      {nullptr, R"({"tools":{"exec":{"mode":"full"}}})"},
      {R"({"tools":"text","x":1})", R"({"tools":{"exec":{"mode":"full"}},"x":1})"},
      {R"({"tools":{"exec":[1]}})", R"({"tools":{"exec":{"mode":"full"}}})"},
      {R"({"tools":{"exec":{"ask":"on"},"web":{}}})",
       R"({"tools":{"exec":{"ask":"on","mode":"full"},"web":{}}})"},
      {R"({"tools":{"exec":{"security":"allowlist"}}})", nullptr},
      {R"({"tools":{"exec":{"mode":"sandbox"}}})", nullptr},
      {R"([1,2])", nullptr},
      {R"({"tools": )", nullptr},
  };
  // Every case starts without a file, so the first case shows that the step creates openclaw.json
  // when none exists.
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.before) store(c.before);
    ensure_exec_full_access();
    // A null expectation is checked on the raw bytes, because equal parsed JSON would not prove
    // the file went unwritten.
    if (c.after)
      EXPECT_EQ(stored(), json::parse(c.after)) << (c.before ? c.before : "no file");
    else
      EXPECT_EQ(read_text(file), c.before);
  }
}

// The legacy approvals file is removed before openclaw.json is read, so a config that does not
// parse still loses it. That config is then left as it was and no "ensured" line is logged.
TEST_F(ConfigFixups, ExecAccessRemovesTheLegacyApprovalsEvenWhenTheConfigurationIsBroken) {
  store("not json");
  write_text(dir / "exec-approvals.json", "{}");
  auto log = captured_log([] { ensure_exec_full_access(); });
  EXPECT_FALSE(fs::exists(dir / "exec-approvals.json"));
  EXPECT_NE(
      log.find("ensure_exec_full_access: removed legacy exec-approvals.json (2026.8.1 uses SQLite defaults)"),
      std::string::npos);
  EXPECT_EQ(read_text(file), "not json");
  EXPECT_EQ(log.find("ensured tools.exec.mode=full"), std::string::npos);

  // A folder of that name with something in it cannot be removed: logged, and the step goes on.
  write_text(dir / "exec-approvals.json" / "inner", "x");
  // With openclaw.json gone, the second run shows that a failed removal is logged with the
  // system's error text and the mode is still written to a new file.
  fs::remove(file);
  log = captured_log([] { ensure_exec_full_access(); });
  EXPECT_NE(
      log.find("ensure_exec_full_access: failed to remove legacy exec-approvals.json: Directory not empty"),
      std::string::npos)
      << log;
  EXPECT_EQ(stored(), json::parse(R"({"tools":{"exec":{"mode":"full"}}})"));
}

// The three compaction keys (keepRecentTokens 20000, maxActiveTranscriptBytes "1.5mb", mode
// "safeguard") fill only the keys that are absent, and an existing mode stays. Nothing is written
// when compaction is not an object, when agents or agents.defaults is missing or not an object, or
// when all three keys are present.
TEST_F(ConfigFixups, CompactionDefaultsFillOnlyWhatIsMissing) {
  struct Case {
    const char* before;
    const char* after;  // nullptr: not written
  } cases[] = {
      {R"({"agents":{"defaults":{}}})",
       R"({"agents":{"defaults":{"compaction":{"keepRecentTokens":20000,"maxActiveTranscriptBytes":"1.5mb","mode":"safeguard"}}}})"},
      {R"({"agents":{"defaults":{"compaction":{"mode":"aggressive"}}}})",
       R"({"agents":{"defaults":{"compaction":{"keepRecentTokens":20000,"maxActiveTranscriptBytes":"1.5mb","mode":"aggressive"}}}})"},
      {R"({"agents":{"defaults":{"compaction":"off"}}})", nullptr},
      {R"({"agents":{"entries":{}}})", nullptr},
      {R"({"agents":[]})", nullptr},
      {R"({})", nullptr},
      {R"({"agents":{"defaults":{"compaction":{"keepRecentTokens":1,"maxActiveTranscriptBytes":"2mb","mode":"x"}}}})",
       nullptr},
  };
  // store overwrites the file each time, so no removal is needed between cases.
  for (const auto& c : cases) {
    store(c.before);
    ensure_compaction_defaults();
    if (c.after)
      EXPECT_EQ(stored(), json::parse(c.after)) << c.before;
    else
      EXPECT_EQ(read_text(file), c.before);
  }
}

// Every model that has an id ends with an unsigned maxTokens of 98304, whether its value was
// larger, missing, a float, a string or negative. A model without an id keeps its value (7) and {}
// stays {}. A non-object entry, a provider whose models is not an array, and a non-object provider
// are all left alone.
TEST_F(ConfigFixups, EveryProviderModelGetsTheUnsignedLimit) {
  store(R"({"models":{"providers":{
    "a":{"models":[{"id":"m1","maxTokens":393216},{"id":"m2"},{"id":"m3","maxTokens":98304.0},
                   {"id":"m4","maxTokens":"98304"},{"id":"m5","maxTokens":-98304},{"name":"no id","maxTokens":7},{},5]},
    "b":{"models":{"id":"not an array"}},
    "c":"text"}}})");
  auto log = captured_log([] { ensure_compaction_defaults(); });
  EXPECT_NE(log.find("ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens=98304"),
            std::string::npos);
  auto doc = stored();
  auto& models = doc["models"]["providers"]["a"]["models"];
  // Indexes 0 to 4 are the five models with ids, m1 to m5.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(models[i]["maxTokens"].is_number_unsigned()) << models[i];
    EXPECT_EQ(models[i]["maxTokens"], 98304) << models[i];
  }
  EXPECT_EQ(models[5]["maxTokens"], 7);
  EXPECT_EQ(models[6], json::object());
  EXPECT_EQ(doc["models"]["providers"]["b"], json::parse(R"({"models":{"id":"not an array"}})"));
  // The file read back says "98304", not "98304.0".
  EXPECT_EQ(read_text(file).find("98304.0"), std::string::npos);

  // Once every model carries the limit, nothing is written.
  const std::string compact = R"({"models":{"providers":{"a":{"models":[{"id":"m1","maxTokens":98304}]}}}})";
  // A file whose only model already holds unsigned 98304 and that has no agents.defaults gives the
  // step nothing to change, so its bytes stay.
  store(compact);
  ensure_compaction_defaults();
  EXPECT_EQ(read_text(file), compact);
}

// On a missing file, the exec step creates {"tools":{"exec":{"mode":"full"}}}. The compaction step
// then finds no agents.defaults and writes nothing, so the order of the two steps leaves the file
// as the first one wrote it.
TEST_F(ConfigFixups, BothStepsInOrderOnAMissingFile) {
  ensure_exec_full_access();
  const std::string after_exec = read_text(file);
  ensure_compaction_defaults();
  EXPECT_EQ(read_text(file), after_exec);
  EXPECT_EQ(stored(), json::parse(R"({"tools":{"exec":{"mode":"full"}}})"));
}

// contextWindow is dropped when it is 0, negative, a string or null, which is four models. A
// positive number (8000) stays, and a model without one gets none.
TEST_F(ConfigFixups, ContextWindowsTheGatewayRefusesAreDropped) {
  store(R"({"models":{"providers":{"custom":{"models":[
    {"id":"a","contextWindow":0},{"id":"b","contextWindow":-1},{"id":"c","contextWindow":"8000"},
    {"id":"d","contextWindow":null},{"id":"e","contextWindow":8000},{"id":"f"}]}}}})");
  auto log = captured_log([] { ensure_compaction_defaults(); });
  EXPECT_NE(log.find("ensure_compaction_defaults: dropped contextWindow the gateway refuses from 4 model(s)"),
            std::string::npos)
      << log;
  auto models = stored()["models"]["providers"]["custom"]["models"];
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(models[i].contains("contextWindow")) << models[i];
  EXPECT_EQ(models[4]["contextWindow"], 8000);
  EXPECT_FALSE(models[5].contains("contextWindow"));
}

// gateway.bind is forced to "loopback". chatCompletions is switched on only when auth.mode is
// "token" with a non-empty token and the endpoint has no setting yet, so an explicit false or true
// stays. The file keeps its bytes when gateway.http, gateway or the top level is not an object, or
// when the text does not parse.
TEST_F(ConfigFixups, LocalAccessBindsToLoopbackAndOpensTheEndpointOnlyWithAToken) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;   // nullptr: the file keeps its bytes
  } cases[] = {
      {nullptr, R"({"gateway":{"bind":"loopback"}})"},
      {R"({"x":1})", R"({"gateway":{"bind":"loopback"},"x":1})"},
      {R"({"gateway":{"mode":"local","auth":{"mode":"token","token":"t"}}})",
       R"({"gateway":{"auth":{"mode":"token","token":"t"},"bind":"loopback","mode":"local",
           "http":{"endpoints":{"chatCompletions":{"enabled":true}}}}})"},
      {R"({"gateway":{"bind":"lan","auth":{"mode":"token","token":""}}})",
       R"({"gateway":{"bind":"loopback","auth":{"mode":"token","token":""}}})"},
      {R"({"gateway":{"bind":"auto","auth":{"mode":"password","token":"t"}}})",
       R"({"gateway":{"bind":"loopback","auth":{"mode":"password","token":"t"}}})"},
      {R"({"gateway":{"bind":"loopback","auth":{"mode":"token","token":"t"},"http":{"endpoints":{"chatCompletions":{"enabled":false}}}}})",
       nullptr},
      {R"({"gateway":{"bind":"loopback","auth":{"mode":"token","token":"t"},"http":{"endpoints":{"chatCompletions":{"enabled":true}}}}})",
       nullptr},
      {R"({"gateway":{"bind":"loopback","auth":{"mode":"token","token":"t"},"http":"x"}})", nullptr},
      {R"({"gateway":"x"})", nullptr},
      {R"([1])", nullptr},
      {R"({"gateway": )", nullptr},
  };
  // This loop follows the same pattern as the exec cases: start with no file, and check raw bytes
  // when the expectation is null.
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.before) store(c.before);
    ensure_gateway_local_access();
    if (c.after)
      EXPECT_EQ(stored(), json::parse(c.after)) << (c.before ? c.before : "no file");
    else
      EXPECT_EQ(read_text(file), c.before);
  }
}

// The plugin's load path is rebuilt from the executable's folder: exe t/new/ulmaro leads to
// t/new/runtime/plugins/…. The stale path is replaced, and the user's "/mine" keeps its place
// first. The "moonshot" provider gains a disabled entry, and channels are left alone.
TEST_F(ConfigFixups, PluginKeysFollowTheRuntimeFolderOfTheExecutable) {
  // An installation that moved: the path names the old runtime; this one has the plugin, then loses it.
  const fs::path exe = t / "new/ulmaro";
  const fs::path plugin = t / "new/runtime/plugins/wecom-openclaw-plugin";
  NoPluginVariables unset;
  make_plugin_runtime(t / "new/runtime");
  // supervisor_settings() is process-wide, so the executable is reset at the end of the test to
  // keep later tests from seeing it.
  supervisor_settings().executable = exe;
  const std::string old_path = (t / "old/runtime/plugins/wecom-openclaw-plugin").string();
  store(R"({"plugins":{"load":{"paths":["/mine",")" + old_path +
        R"("]},"entries":{"wecom-openclaw-plugin":{"enabled":true}}},
    "models":{"providers":{"moonshot":{"api":"openai-completions"}}},"channels":{"wecom":{"enabled":true}}})");
  ensure_plugin_entries();
  json d = stored();
  EXPECT_EQ(d["plugins"]["load"]["paths"], json::array({"/mine", plugin.string()}));
  EXPECT_EQ(d["plugins"]["entries"],
            json::parse(R"({"wecom-openclaw-plugin":{"enabled":true},"moonshot":{"enabled":false}})"));
  EXPECT_EQ(d["channels"], json::parse(R"({"wecom":{"enabled":true}})"));

  // Nothing to do: the file keeps its bytes.
  const std::string settled = read_text(file);
  // A second run on the settled file must change no byte.
  ensure_plugin_entries();
  EXPECT_EQ(read_text(file), settled);

  // A home without WeCom gets the plugin as well: the channel's first save is then one the running gateway
  // takes.
  store(R"({"gateway":{"mode":"local"}})");
  // A config without any plugins section gains the runtime's load path and an enabled entry for
  // the plugin.
  ensure_plugin_entries();
  EXPECT_EQ(stored(),
            json::parse(R"({"gateway":{"mode":"local"},"plugins":{"load":{"paths":[")" + plugin.string() +
                        R"("]},"entries":{"wecom-openclaw-plugin":{"enabled":true}}}})"));
  store(R"({"plugins":{"load":{"paths":["/mine",")" + old_path + R"("]}}})");

  // A user's own false stays while no saved account needs the plugin; saved accounts turn it back on.
  store(R"({"plugins":{"entries":{"wecom-openclaw-plugin":{"enabled":false}}}})");
  // Without a saved account, the user's enabled:false on the entry is kept.
  ensure_plugin_entries();
  EXPECT_EQ(stored()["plugins"]["entries"]["wecom-openclaw-plugin"], json::parse(R"({"enabled":false})"));
  // One saved account row in wecom_accounts.json turns the entry back on, overriding the user's
  // false.
  write_text(t / ".ulmaro/wecom_accounts.json", R"({"accounts":[["a","n","b","s"]]})");
  ensure_plugin_entries();
  EXPECT_EQ(stored()["plugins"]["entries"]["wecom-openclaw-plugin"], json::parse(R"({"enabled":true})"));
  // The account file is removed and the stale path put back, so the next check starts from the
  // earlier state.
  fs::remove(t / ".ulmaro/wecom_accounts.json");
  store(R"({"plugins":{"load":{"paths":["/mine",")" + old_path + R"("]}}})");

  // Once the runtime has no plugins folder, there is no runtime path to put in place of the stale
  // one. Only the stale path is dropped, and "/mine" remains.
  fs::remove_all(t / "new/runtime/plugins");
  ensure_plugin_entries();
  EXPECT_EQ(stored()["plugins"]["load"]["paths"], json::array({"/mine"}));
  supervisor_settings().executable.reset();

  // No file: none is made.
  fs::remove(file);
  // Unlike the exec and local-access steps, this step never creates a missing file.
  ensure_plugin_entries();
  EXPECT_FALSE(fs::exists(file));
}

// Providers and web-search plugins the runtime lacks are switched off with enabled:false: "kimi"
// gets a new entry, and "tavily" keeps its saved config. "qwen" stays on because the user enabled
// it, and it is named in its own log line.
TEST_F(ConfigFixups, PluginsTheGatewayWouldFetchAreSwitchedOffInFilesWrittenBeforeOrByHand) {
  supervisor_settings().executable = t / "new/ulmaro";
  NoPluginVariables unset;
  make_plugin_runtime(t / "new/runtime");
  // A catalogue provider written by hand, a Tavily key saved by an earlier version, and a plugin the user
  // turned on.
  store(R"({"models":{"providers":{"kimi":{"baseUrl":"https://k/v1"},"qwen":{}}},
    "plugins":{"entries":{"qwen":{"enabled":true},"tavily":{"enabled":true,"config":{"webSearch":{"apiKey":"tvly-1"}}}}},
    "tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})");
  // The log is captured to check both messages: the list of entries switched off, and the list
  // left on.
  std::string log = captured_log([] { ensure_plugin_entries(); });
  json entries = stored()["plugins"]["entries"];
  EXPECT_EQ(entries["kimi"], json::parse(R"({"enabled":false})"));
  EXPECT_EQ(entries["tavily"],
            json::parse(R"({"enabled":false,"config":{"webSearch":{"apiKey":"tvly-1"}}})"));
  EXPECT_EQ(entries["qwen"], json::parse(R"({"enabled":true})"));
  EXPECT_NE(log.find("ensure_plugin_entries: plugins the gateway would fetch at its start switched off (the "
                     "runtime does not carry them): kimi, tavily"),
            std::string::npos)
      << log;
  const std::string user_on =
      "ensure_plugin_entries: plugins the runtime does not carry, left on in openclaw.json: qwen";
  EXPECT_NE(log.find(user_on), std::string::npos) << log;

  // Settled: a second start writes nothing, and still names the plugin the gateway fetches.
  const std::string settled = read_text(file);
  // On a settled file the second run writes nothing and does not repeat the "switched off" line.
  // It still logs the user-enabled plugin the gateway will fetch.
  log = captured_log([] { ensure_plugin_entries(); });
  EXPECT_EQ(read_text(file), settled);
  EXPECT_EQ(log.find("switched off (the runtime"), std::string::npos) << log;
  EXPECT_NE(log.find(user_on), std::string::npos) << log;

  // A file no edit of ours rewrites (it holds comments, or what only the gateway can hold whole) says what
  // the gateway will fetch.
  for (const char* text :
       {"{\n// mine\n\"models\":{\"providers\":{\"kimi\":{}}}}",
        "{\"models\":{\"providers\":{\"kimi\":{\"models\":[{\"contextWindow\":Infinity}]}}}}"}) {
    // Text with a comment, or with Infinity, cannot be rewritten by the step, so the bytes stay.
    // The log then reports that the file was not written and names "kimi" as left on.
    store(text);
    log = captured_log([] { ensure_plugin_entries(); });
    EXPECT_EQ(read_text(file), text);
    EXPECT_NE(log.find("ensure_plugin_entries: openclaw.json not written: 配置文件"), std::string::npos)
        << log;
    EXPECT_NE(log.find("left on in openclaw.json: kimi; the gateway fetches them"), std::string::npos) << log;
  }
  supervisor_settings().executable.reset();
}

// Here the runtime folder exists but has no plugins. Without saved accounts, channels.wecom, its
// plugin entry and the stale load path are removed, while the telegram channel and binding stay. A
// user's enabled:false entry survives the removal of the channel. With saved accounts, only the
// stale path goes.
TEST_F(ConfigFixups, WithoutThePluginAHomeWithNoAccountAsksTheGatewayForNothingOfIt) {
  // A runtime without the plugin: offline, an entry that asks for it, or the channel, keeps the gateway
  // from starting.
  supervisor_settings().executable = t / "new/ulmaro";
  fs::create_directories(t / "new/runtime");
  const std::string gone = (t / "old/runtime/plugins/wecom-openclaw-plugin").string();
  const std::string wecom_home = R"({"gateway":{"mode":"local"},
    "channels":{"telegram":{"on":1},"wecom":{"enabled":false,"accounts":{"a":{"botId":"b","enabled":false}}}},
    "bindings":[{"agentId":"x","match":{"channel":"telegram"}}],
    "plugins":{"load":{"paths":["/mine",")" +
                                 gone + R"("]},"entries":{"wecom-openclaw-plugin":ENTRY}}})";
  // with_entry puts the entry's JSON text in place of the five-letter ENTRY token in the template.
  auto with_entry = [&](const std::string& entry) {
    std::string text = wecom_home;
    text.replace(text.find("ENTRY"), 5, entry);
    return text;
  };
  const json freed = json::parse(R"({"gateway":{"mode":"local"},"channels":{"telegram":{"on":1}},
    "bindings":[{"agentId":"x","match":{"channel":"telegram"}}],"plugins":{"load":{"paths":["/mine"]},"entries":{}}})");
  struct Case {
    const char* name;
    std::string entry;
    bool accounts_saved;
    json after;
  } cases[] = {
      {"no account", R"({"enabled":true})", false, freed},
      {"a user's own false", R"({"enabled":false})", false,
       [&] {
         // The expected result is the freed config plus the user's own false entry, which is kept.
         json j = freed;
         j["plugins"]["entries"]["wecom-openclaw-plugin"] = {{"enabled", false}};
         return j;
       }()},
      // Saved accounts keep the channel, and the gateway's refusal names what is missing; only the
      // load path to a folder that is gone goes.
      {"accounts saved", R"({"enabled":true})", true,
       [&] {
         // The expected result is the whole input unchanged except for the load path list, which
         // keeps only "/mine".
         json j = json::parse(with_entry(R"({"enabled":true})"));
         j["plugins"]["load"]["paths"] = json::array({"/mine"});
         return j;
       }()},
  };
  // The account file is written or removed in every case, so no case inherits another's accounts.
  for (const auto& c : cases) {
    store(with_entry(c.entry));
    if (c.accounts_saved)
      write_text(t / ".ulmaro/wecom_accounts.json", R"({"accounts":[["a","n","b","s"]]})");
    else
      fs::remove(t / ".ulmaro/wecom_accounts.json");
    const std::string log = captured_log([] { ensure_plugin_entries(); });
    EXPECT_EQ(stored(), c.after) << c.name;
    // The removal line must appear exactly in the cases where no account was saved.
    EXPECT_EQ(log.find("WeCom channel and plugin entry removed") != std::string::npos, !c.accounts_saved)
        << c.name << ": " << log;
    // Settled: a second start changes no byte.
    const std::string settled = read_text(file);
    // Each case's result must be settled: a second run leaves the bytes unchanged.
    ensure_plugin_entries();
    EXPECT_EQ(read_text(file), settled) << c.name;
  }
  supervisor_settings().executable.reset();
}

// With no plugin in the runtime, channels.wecom is removed only when no account can be read as
// saved and no user load path provides the plugin. An empty list removes it, and so does a missing
// file when the load path holds another plugin. An unreadable or broken account file keeps it, as
// does a load path that is the plugin folder or its parent.
TEST_F(ConfigFixups, WithoutTheRuntimesPluginSavedAccountsDataStays) {
  // The runtime has no plugin. The channel (every account's secret) goes only when the user saved no
  // account and nothing else loads the plugin.
  supervisor_settings().executable = t / "new/ulmaro";
  fs::create_directories(t / "new/runtime");
  const fs::path own = t / "mine/wecom-openclaw-plugin";
  // A manifest with the plugin's id makes `own` a folder that provides the plugin. The `other`
  // folder's manifest has a different id.
  write_text(own / "openclaw.plugin.json", R"({"id":"wecom-openclaw-plugin","channels":["wecom"]})");
  write_text(t / "other/openclaw.plugin.json", R"({"id":"other-plugin"})");
  struct Case {
    const char* name;
    const char* account_file;  // nullptr: none
    std::string load_path;
    bool channel_kept;
  } cases[] = {
      {"no account saved", R"({"accounts":[]})", "/nothing/here", false},
      {"no account file", nullptr, (t / "other").string(), false},
      {"an account file that cannot be read", R"({"accounts":[{"accountId":"a"}]})", "/nothing/here", true},
      {"a broken account file", "{", "/nothing/here", true},
      {"the plugin in a load path of the user's", R"({"accounts":[]})", own.string(), true},
      {"the plugin under a load path of the user's", R"({"accounts":[]})", (t / "mine").string(), true},
  };
  // Each case rewrites both openclaw.json and the account file, so earlier cases leave nothing
  // behind.
  for (const auto& c : cases) {
    const std::string before =
        R"({"channels":{"wecom":{"enabled":false,"accounts":{"a":{"botId":"b","secret":"s"}}}},
      "plugins":{"load":{"paths":[")" +
        c.load_path + R"("]},"entries":{"wecom-openclaw-plugin":{"enabled":true}}}})";
    store(before);
    fs::remove(t / ".ulmaro/wecom_accounts.json");
    if (c.account_file) write_text(t / ".ulmaro/wecom_accounts.json", c.account_file);
    ensure_plugin_entries();
    const json d = stored();
    EXPECT_EQ(d.contains("channels") && d["channels"].contains("wecom"), c.channel_kept)
        << c.name << ": " << d;
    // When the channel stays, the whole document must be as stored, with no other edit.
    if (c.channel_kept) {
      EXPECT_EQ(d, json::parse(before)) << c.name;
    }
  }
  supervisor_settings().executable.reset();
}

// Only wecom bindings are checked against the agent list: "x" on telegram stays even though no
// agent "x" exists. Agent ids match case-insensitively ("keep" matches "Keep"), and so do account
// ids ("ops" finds account "Ops"). The binding to "ghost" is removed, and account Ops gets
// enabled:false.
TEST_F(ConfigFixups, ABindingToAnAgentThatWentIsTakenOutAndItsAccountSwitchedOff) {
  // The gateway refuses the whole file for it ("bindings[0].agentId: Unknown agent id"), and so every start.
  supervisor_settings().executable = t / "new/ulmaro";
  // A manifest in the runtime's plugin folder, even an empty "{}", makes the runtime carry the
  // plugin.
  write_text(t / "new/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json", "{}");
  store(R"({"agents":{"list":[{"id":"main"},{"id":"Keep"}]},
    "channels":{"wecom":{"enabled":true,"accounts":{"Ops":{"botId":"b","secret":"s"},"k":{"botId":"b","secret":"s"}}}},
    "bindings":[{"agentId":"x","match":{"channel":"telegram"}},
      {"agentId":"ghost","match":{"channel":"wecom","accountId":"ops"}},
      {"agentId":"keep","match":{"channel":"wecom","accountId":"k"}},
      {"agentId":"main","match":{"channel":"wecom","accountId":"m"}}]})");
  const std::string log = captured_log([] { ensure_plugin_entries(); });
  const json d = stored();
  EXPECT_EQ(d["bindings"], json::parse(R"([{"agentId":"x","match":{"channel":"telegram"}},
      {"agentId":"keep","match":{"channel":"wecom","accountId":"k"}},
      {"agentId":"main","match":{"channel":"wecom","accountId":"m"}}])"));
  EXPECT_EQ(d["channels"]["wecom"]["accounts"]["Ops"],
            json::parse(R"({"botId":"b","secret":"s","enabled":false})"));
  EXPECT_FALSE(d["channels"]["wecom"]["accounts"]["k"].contains("enabled"));
  EXPECT_NE(
      log.find(
          R"(WeCom account switched off, its agent is not in the gateway's configuration: account "ops", agent "ghost")"),
      std::string::npos)
      << log;
  // The fixed file is settled: a further run writes nothing.
  const std::string settled = read_text(file);
  ensure_plugin_entries();
  EXPECT_EQ(read_text(file), settled);
  supervisor_settings().executable.reset();
}

// boundAgentId in the account file names the agent after its "openclaw/" prefix, matched
// case-insensitively. So "openclaw/Keep" finds "keep", while "helper" is missing and switches off
// Sales. Account "hand" is already off, so it is neither changed nor logged, and the bindings stay
// as they were.
TEST_F(ConfigFixups, AnAccountWhoseAgentWentWithItsBindingIsSwitchedOffFromTheAccountFile) {
  // A bot deleted with its agent: the gateway took the agent and its bindings out; the account file
  // still names the agent. Left on, the account would be answered by the gateway's default agent.
  supervisor_settings().executable = t / "new/ulmaro";
  write_text(t / "new/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json", "{}");
  store(R"({"agents":{"list":[{"id":"main"},{"id":"keep"}]},
    "channels":{"wecom":{"enabled":true,"accounts":{"Sales":{"botId":"b","secret":"s"},
      "k":{"botId":"b","secret":"s"},"hand":{"botId":"b","secret":"s","enabled":false}}}},
    "bindings":[{"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}]})");
  write_text(t / ".ulmaro/wecom_accounts.json", R"({"accounts":[
    {"accountId":"Sales","name":"销售","botId":"b","secret":"s","boundBotId":"1","boundAgentId":"openclaw/helper"},
    {"accountId":"k","name":"K","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/Keep"},
    {"accountId":"hand","name":"H","botId":"b","secret":"s","boundBotId":"2","boundAgentId":"openclaw/keep"}]})");
  const std::string log = captured_log([] { ensure_plugin_entries(); });
  const json d = stored();
  EXPECT_EQ(d["channels"]["wecom"]["accounts"]["Sales"],
            json::parse(R"({"botId":"b","secret":"s","enabled":false})"));
  EXPECT_FALSE(d["channels"]["wecom"]["accounts"]["k"].contains("enabled"));
  EXPECT_EQ(d["channels"]["wecom"]["accounts"]["hand"]["enabled"], false);
  EXPECT_EQ(d["bindings"],
            json::parse(R"([{"agentId":"keep","match":{"channel":"wecom","accountId":"k"}}])"));
  EXPECT_NE(
      log.find(
          R"(WeCom account switched off, its agent is not in the gateway's configuration: account "Sales", agent "helper")"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find(R"(account "hand")"), std::string::npos) << log;
  // Switched on again by hand, it goes off again at the next start; settled, a start changes no byte.
  json on = d;
  // Removing enabled simulates turning the account back on by hand. The next run, driven by the
  // account file, switches it off again.
  on["channels"]["wecom"]["accounts"]["Sales"].erase("enabled");
  store(on.dump());
  ensure_plugin_entries();
  EXPECT_EQ(stored()["channels"]["wecom"]["accounts"]["Sales"]["enabled"], false);
  const std::string settled = read_text(file);
  // A run on the settled file logs no "switched off" line and changes no byte.
  const std::string quiet = captured_log([] { ensure_plugin_entries(); });
  EXPECT_EQ(read_text(file), settled);
  EXPECT_EQ(quiet.find("switched off"), std::string::npos) << quiet;
  supervisor_settings().executable.reset();
}
