// The browser-extension package: install, module link, tool-server registration and the bridge
// records. Nothing here starts a bridge or signals a process; that runs in a private namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent_bridge/fixture.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "support/build_paths.hpp"
#include "support/log_capture.hpp"

namespace ulmaro::testing {
namespace {

// Golden files are read from the source tree named by the build, so these tests compare output
// with the checked-in text rather than with anything written into the temporary home.
const fs::path source_dir = ULMARO_SOURCE_DIR;

// Sets the permissions to owner read, write and execute only, since the default option of
// fs::permissions replaces every bit; group and others get none.
void make_exec(const fs::path& p, const std::string& body) {
  write_text(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

// A home and, beside a pretend executable, a runtime with node, the gateway's module folder, a
// recording launcher and a package of version 1.2.3 (extension with a link out, src, docs, the
// notices and a file an install must not copy).
struct Runtime : Home {
  // The runtime is looked for beside the executable the constructor sets; pointing the executable
  // at a folder without it gives the "no runtime" error tested below.
  fs::path rt = dir.path / "app/runtime";
  // The package source an install copies from; renaming it away gives the "missing package" error
  // that names this path.
  fs::path pkg = rt / "ulmaro-chrome";
  // The module folder installs link to as node_modules; it starts empty, and removing it makes
  // linking fail with this path in the text.
  fs::path modules = rt / "openclaw/node_modules";
  // Log the stub launcher appends to, one argument a line and "--" after each run, so several runs
  // can be told apart.
  fs::path calls = dir.path / "launcher-calls";
  // The install target; the legacy folder the install clears sits beside it as corvel-chrome.
  fs::path installed = dir.path / ".ulmaro/skills/ulmaro-chrome";

  Runtime() {
    // supervisor_settings() is shared state, so the destructor resets it; otherwise one test's
    // executable would reach the next.
    supervisor_settings().executable = dir.path / "app/ulmaro";
    // Only the location of this file matters here, so it is left empty.
    write_text(dir.path / "app/ulmaro", "");
    // The node stub only has to exist; removing it makes registration and the bridge check fail
    // with the "no node" text.
    make_exec(rt / "node/bin/node", "#!/bin/sh\n");
    fs::create_directories(modules);
    // Each run appends its arguments, one a line, then "--"; exits with the code in launcher-exit
    // and writes launcher-stderr to standard error.
    make_exec(rt / "bin/openclaw",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls.string() +
                  "'; done\necho -- >> '" + calls.string() + "'\n" + "d='" + dir.path.string() +
                  "'\n[ -f \"$d/launcher-stderr\" ] && cat \"$d/launcher-stderr\" >&2\n"
                  "[ -f \"$d/launcher-exit\" ] && exit $(cat \"$d/launcher-exit\")\nexit 0\n");
    // Its version string, 1.2.3, is what an install reports and writes into package.json; the
    // zero-version test overwrites this file.
    write_text(pkg / "extension/manifest.json", R"({"manifest_version":3,"version":"1.2.3"})");
    write_text(pkg / "extension/icons/a.png", "png");
    // A link out of the package to /etc, which an install must not carry into the target.
    fs::create_directory_symlink("/etc", pkg / "extension/outside");
    write_text(pkg / "src/cli.js", "// bridge\n");
    write_text(pkg / "docs/guide.md", "guide");
    // EXTRA.txt is the file an install must skip, while the other three notices are copied; each
    // file holds its own name, so a copy can be checked by content.
    for (const char* f : {"LICENSE", "NOTICE.md", "README.md", "EXTRA.txt"}) write_text(pkg / f, f);
  }
  // Drops the executable set in the constructor so the global settings return to empty.
  ~Runtime() { supervisor_settings().executable.reset(); }

  fs::path openclaw_json() const { return openclaw() / "openclaw.json"; }
  // Gives an empty string when the launcher never ran, so a test proves "not run" by comparing
  // with "".
  std::string launcher_calls() const { return fs::exists(calls) ? read_text(calls) : ""; }
};

// Folds success and failure into one string so a single EXPECT_EQ checks either; json dumps keys
// sorted, so the expected json({...}).dump() matches regardless of the order they were written in.
std::string text_of(const Result<json>& r) { return r ? r->dump() : "error: " + r.error(); }

// ---- Install ----

TEST(ChromePackage, PackageJsonHasTheFixedLayout) {
  // An exact text comparison: any change of key order, indentation or trailing newline in the
  // package.json writer fails here.
  EXPECT_EQ(chrome_package_json_text("1.2.3"),
            read_text(source_dir / "tests/agent_bridge/golden/package.json"));
  // The version goes in through the JSON writer, so a quote in it cannot break the document.
  EXPECT_EQ(json::parse(chrome_package_json_text("1\"2"))["version"], "1\"2");
}

TEST(ChromePackage, InstallCopiesTheListedEntriesOnlyAndRemovesTheLegacyFolder) {
  Runtime r;
  // A legacy folder with a file in it, which a successful install must remove.
  write_text(r.dir.path / ".ulmaro/skills/corvel-chrome/old.txt", "old");
  auto answer = install_corvel_chrome();
  const std::string dir = r.installed.string();
  // A first install into an empty target answers updated true together with the version taken from
  // the manifest.
  EXPECT_EQ(text_of(answer), json({{"dir", dir},
                                   {"extensionDir", dir + "/extension"},
                                   {"ok", true},
                                   {"updated", true},
                                   {"version", "1.2.3"}})
                                 .dump());
  EXPECT_EQ(read_text(r.installed / "package.json"),
            read_text(source_dir / "tests/agent_bridge/golden/package.json"));
  EXPECT_EQ(read_text(r.installed / "extension/icons/a.png"), "png");
  EXPECT_EQ(read_text(r.installed / "src/cli.js"), "// bridge\n");
  EXPECT_EQ(read_text(r.installed / "docs/guide.md"), "guide");
  for (const char* f : {"LICENSE", "NOTICE.md", "README.md"}) EXPECT_EQ(read_text(r.installed / f), f);
  // symlink_status makes a dangling or live link count alike, so this asserts the link was not
  // copied in any form.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.installed / "extension/outside")));
  EXPECT_FALSE(fs::exists(r.installed / "EXTRA.txt"));
  // The link stores the module folder's path exactly as the runtime holds it.
  EXPECT_EQ(fs::read_symlink(r.installed / "node_modules"), r.modules);
  EXPECT_FALSE(fs::exists(r.dir.path / ".ulmaro/skills/corvel-chrome"));

  // A later package without docs keeps the docs of the earlier install; stale files in the copied
  // folders go, since each folder is copied anew.
  write_text(r.installed / "src/stale.js", "x");
  // With docs gone from the package, the second install must keep the docs already installed,
  // while src is copied anew, so stale.js disappears.
  fs::remove_all(r.pkg / "docs");
  // gtest evaluates the streamed message only when the assertion fails, so the second
  // install_corvel_chrome() call runs only to show why the first one failed.
  ASSERT_TRUE(install_corvel_chrome()) << text_of(install_corvel_chrome());
  EXPECT_EQ(read_text(r.installed / "docs/guide.md"), "guide");
  EXPECT_FALSE(fs::exists(r.installed / "src/stale.js"));
}

TEST(ChromePackage, MissingSourceFailsBeforeTheLegacyFolderIsTouched) {
  Runtime r;
  write_text(r.dir.path / ".ulmaro/skills/corvel-chrome/old.txt", "old");
  // The package is moved away; the error must come before the legacy folder is removed or anything
  // is installed.
  fs::rename(r.pkg, r.rt / "x");
  EXPECT_EQ(text_of(install_corvel_chrome()), "error: 安装包里没有乌玛罗浏览器控件：" + r.pkg.string());
  EXPECT_EQ(read_text(r.dir.path / ".ulmaro/skills/corvel-chrome/old.txt"), "old");
  EXPECT_FALSE(fs::exists(r.installed));

  // An executable with no runtime folder beside it gives a different error from a missing package.
  supervisor_settings().executable = r.dir.path / "elsewhere/ulmaro";
  EXPECT_EQ(text_of(install_corvel_chrome()), "error: 找不到内置 runtime 目录");
}

TEST(ChromePackage, AManifestWithoutATextVersionGivesZeroVersion) {
  // In turn: text that is not JSON, a numeric version, no version, and a top-level array; each
  // falls back to "0.0.0" in both the answer and package.json.
  for (const char* manifest : {"not json", R"({"version":3})", R"({"name":"x"})", "[1]"}) {
    // A fresh Runtime per case, so no case starts from an earlier case's install.
    Runtime r;
    write_text(r.pkg / "extension/manifest.json", manifest);
    auto answer = install_corvel_chrome();
    ASSERT_TRUE(answer) << manifest;
    EXPECT_EQ((*answer)["version"], "0.0.0") << manifest;
    EXPECT_EQ(json::parse(read_text(r.installed / "package.json"))["version"], "0.0.0") << manifest;
  }
}

TEST(ChromePackage, ADanglingExtensionLinkInTheTargetFailsTheCopy) {
  Runtime r;
  fs::create_directories(r.installed);
  // A dangling link where the extension folder goes; the copy must fail and must not create the
  // folder the link names.
  fs::create_directory_symlink(r.dir.path / "gone", r.installed / "extension");
  auto answer = install_corvel_chrome();
  ASSERT_FALSE(answer);
  // rfind with position 0 is a starts-with test for the error prefix, leaving the system's message
  // after it free.
  EXPECT_EQ(answer.error().rfind("复制 extension 失败: ", 0), 0u) << answer.error();
  EXPECT_FALSE(fs::exists(r.dir.path / "gone"));
}

TEST(ChromePackage, ALinkedFolderInTheTargetIsRemovedWithoutTouchingWhatItNames) {
  Runtime r;
  write_text(r.dir.path / "mine/keep.txt", "keep");
  fs::create_directories(r.installed);
  // src in the target is a link to a folder of the user's; the install must replace the link
  // itself and leave keep.txt where the link pointed.
  fs::create_directory_symlink(r.dir.path / "mine", r.installed / "src");
  ASSERT_TRUE(install_corvel_chrome());
  EXPECT_EQ(read_text(r.dir.path / "mine/keep.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(r.installed / "src"));
  EXPECT_EQ(read_text(r.installed / "src/cli.js"), "// bridge\n");
}

// ---- The module link ----

TEST(ChromeModuleLink, ReplacesOnlyALinkElsewhere) {
  // before prepares the link path for a case; stays_real_folder marks the one case where the code
  // must leave the path alone.
  struct {
    const char* name;
    std::function<void(const Runtime&, const fs::path& link)> before;
    bool stays_real_folder;
  } cases[] = {
      {"equal", [](const Runtime& r, const fs::path& l) { fs::create_directory_symlink(r.modules, l); },
       false},
      {"equal with a trailing /",
       [](const Runtime& r, const fs::path& l) { fs::create_directory_symlink(r.modules.string() + "/", l); },
       false},
      {"foreign link",
       [](const Runtime& r, const fs::path& l) { fs::create_directory_symlink(r.dir.path, l); }, false},
      {"real folder", [](const Runtime&, const fs::path& l) { fs::create_directories(l / "own"); }, true},
      {"none", [](const Runtime&, const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    Runtime r;
    const fs::path link = r.installed / "node_modules";
    fs::create_directories(r.installed);
    c.before(r, link);
    // The stored target, or an empty path when no link was there; an empty path never matches the
    // module folder, so the no-rewrite check applies only to the equal cases.
    const auto stored_before = fs::is_symlink(fs::symlink_status(link)) ? fs::read_symlink(link) : fs::path();
    // Every case must succeed, including a real folder, which is kept rather than reported.
    ASSERT_TRUE(link_chrome_node_modules(r.installed)) << c.name;
    if (c.stays_real_folder) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(link / "own"))) << c.name;
      continue;
    }
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    // Compared by path components, so the form with a trailing / counts as equal to the module
    // folder.
    EXPECT_TRUE(same_path_components(fs::read_symlink(link), r.modules)) << c.name;
    // An equal link is left as it was written, not rewritten.
    if (same_path_components(stored_before, r.modules)) {
      EXPECT_EQ(fs::read_symlink(link), stored_before) << c.name;
    }
  }
}

TEST(ChromeModuleLink, MissingModuleFolderIsNamed) {
  Runtime r;
  fs::remove_all(r.modules);
  auto linked = link_chrome_node_modules(r.installed);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "找不到依赖目录：" + r.modules.string());
}

// At start-up only a dangling link is rebuilt, and the log names the link and its old target.
TEST(ChromeModuleLink, StartUpRepairRebuildsOnlyADanglingLink) {
  Runtime r;
  fs::create_directories(r.installed);
  const fs::path link = r.installed / "node_modules";
  fs::create_directory_symlink("/nonexistent", link);
  // captured_log collects whatever the call logs, so the test can search it for the repair line.
  auto log = captured_log([] { fix_chrome_node_modules_link(); });
  EXPECT_EQ(fs::read_symlink(link), r.modules);
  EXPECT_NE(log.find("fix_chrome_node_modules_link: 软链失效（" + link.string() + " → /nonexistent），重建"),
            std::string::npos)
      << log;

  // A live link elsewhere and a real folder are the user's business at start-up.
  fs::remove(link);
  // A live link to another folder is left as written.
  fs::create_directory_symlink(r.dir.path, link);
  fix_chrome_node_modules_link();
  EXPECT_EQ(fs::read_symlink(link), r.dir.path);
  fs::remove(link);
  // A real folder in place of the link is left too; symlink_status shows it is still a folder and
  // not a link.
  fs::create_directories(link);
  fix_chrome_node_modules_link();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(link)));
}

// ---- Tool-server entries ----

TEST(McpEntries, CurrentMapFirstThenTheOlderOne) {
  struct {
    const char* doc;
    std::optional<McpEntry> want;
  } cases[] = {
      {R"({"mcp":{"servers":{"s":{"command":"a","args":["1"]}}},"mcp_servers":{"s":{"command":"b"}}})",
       McpEntry{"a", {"1"}}},
      {R"({"mcp":{"servers":{}},"mcp_servers":{"s":{"command":"b","args":["x",2,"y"]}}})",
       McpEntry{"b", {"x", "y"}}},
      {R"({"mcp":[],"mcp_servers":{"s":{"command":7,"args":"no"}}})", McpEntry{"", {}}},
      {R"({"mcp":{"servers":{"t":{}}}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = mcp_server_entry_in(json::parse(c.doc), "s");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.doc;
    if (!got) continue;
    EXPECT_EQ(got->command, c.want->command) << c.doc;
    EXPECT_EQ(got->args, c.want->args) << c.doc;
  }
}

TEST(McpEntries, ContainsIsUndeterminedForABrokenFile) {
  Runtime r;
  // No openclaw.json exists yet in a fresh Runtime; a missing file is undetermined, the same as a
  // broken one, never false.
  EXPECT_FALSE(mcp_servers_contains("s").has_value());
  write_text(r.openclaw_json(), "{broken");
  EXPECT_FALSE(mcp_servers_contains("s").has_value());
  write_text(r.openclaw_json(), R"({"mcp_servers":{"s":{}}})");
  EXPECT_EQ(mcp_servers_contains("s"), std::optional(true));
  write_text(r.openclaw_json(), R"({"mcp":{"servers":{"s":{}}}})");
  EXPECT_EQ(mcp_servers_contains("s"), std::optional(true));
  write_text(r.openclaw_json(), R"({"mcp":{"servers":{"t":{}}}})");
  EXPECT_EQ(mcp_servers_contains("s"), std::optional(false));
}

TEST(McpEntries, LegacyNamesLeaveBothMapsWithOneBackupAndOneLogLine) {
  Runtime r;
  const std::string old =
      R"({"mcp":{"servers":{"corvel-chrome":{},"keep":{}}},"mcp_servers":{"corvel-chrome":{},"dorvik-chrome":{}}})";
  write_text(r.openclaw_json(), old);
  // The file is set to owner read and write before cleanup; the backup must carry the same
  // permissions.
  fs::permissions(r.openclaw_json(), fs::perms::owner_read | fs::perms::owner_write);
  auto log = captured_log([] { cleanup_legacy_chrome_mcp(); });
  auto doc = json::parse(read_text(r.openclaw_json()));
  // corvel-chrome leaves both maps and dorvik-chrome leaves mcp_servers; an emptied mcp_servers
  // stays as {} rather than being removed, and "keep" is untouched.
  EXPECT_EQ(doc, json::parse(R"({"mcp":{"servers":{"keep":{}}},"mcp_servers":{}})"));
  const fs::path backup = r.openclaw() / "openclaw.json.bak-legacy-chrome";
  EXPECT_EQ(read_text(backup), old);
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // corvel-chrome was in both maps but appears once in the logged list.
  EXPECT_NE(log.find(R"(cleanup_legacy_chrome_mcp: 已移除旧 MCP 注册 ["corvel-chrome","dorvik-chrome"])"),
            std::string::npos)
      << log;

  // Nothing to remove, or a file that is not JSON: untouched, no new backup.
  fs::remove(backup);
  const std::string clean = read_text(r.openclaw_json());
  cleanup_legacy_chrome_mcp();
  EXPECT_EQ(read_text(r.openclaw_json()), clean);
  // Not JSON, though the legacy name is in the text: the file is left byte for byte and no backup
  // is made.
  write_text(r.openclaw_json(), "{\"corvel-chrome\"");
  cleanup_legacy_chrome_mcp();
  EXPECT_EQ(read_text(r.openclaw_json()), "{\"corvel-chrome\"");
  EXPECT_FALSE(fs::exists(backup));
}

// ---- Registration ----

TEST(McpRegistration, RunsTheLauncherOnceThenSkipsAnEqualEntry) {
  Runtime r;
  ASSERT_TRUE(install_corvel_chrome());
  const std::string node = (r.rt / "node/bin/node").string();
  const std::string script = (r.installed / "src/cli.js").string();
  auto first = register_corvel_chrome_mcp(false);
  EXPECT_EQ(text_of(first), json({{"alreadyRegistered", false},
                                  {"command", node},
                                  {"name", "ulmaro-chrome"},
                                  {"ok", true},
                                  {"script", (r.pkg / "src/cli.js").string()}})
                                .dump());
  // The entry the launcher receives: compact JSON with the installed script first, then mcp,
  // --client, openclaw, and the runtime node as command.
  const std::string entry =
      R"({"args":[")" + script + R"(","mcp","--client","openclaw"],"command":")" + node + "\"}";
  // One run: mcp, set, the server name and the entry, then the stub's "--".
  EXPECT_EQ(r.launcher_calls(), "mcp\nset\nulmaro-chrome\n" + entry + "\n--\n");

  // The stub launcher wrote nothing; put the entry where the gateway would.
  write_text(r.openclaw_json(), R"({"mcp":{"servers":{"ulmaro-chrome":)" + entry + "}}}");
  // With an equal entry already in mcp.servers, the answer says skipped and unchanged, and the
  // launcher log keeps just the one run.
  auto second = register_corvel_chrome_mcp(true);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["skipped"], true);
  EXPECT_EQ((*second)["changed"], false);
  EXPECT_EQ(r.launcher_calls(), "mcp\nset\nulmaro-chrome\n" + entry + "\n--\n");

  // Another argument order is a change: the launcher runs again, and "already" says so.
  write_text(r.openclaw_json(), R"({"mcp":{"servers":{"ulmaro-chrome":{"command":")" + node +
                                    R"(","args":["mcp",")" + script + R"(","--client","openclaw"]}}}})");
  // An ASSERT inside the lambda returns only from the lambda, so the log check below still runs.
  auto log = captured_log([&] {
    auto third = register_corvel_chrome_mcp(false);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ((*third)["alreadyRegistered"], true);
  });
  EXPECT_NE(log.find("args [\"mcp\", \"" + script + "\", \"--client\", \"openclaw\"] -> [\"" + script),
            std::string::npos)
      << log;
}

TEST(McpRegistration, WithoutAnInstalledScriptTheRuntimePackageIsUsedAndLinked) {
  Runtime r;
  // Nothing is installed here, so the package's own script is registered and its folder gets the
  // node_modules link.
  ASSERT_TRUE(register_corvel_chrome_mcp(false));
  EXPECT_NE(r.launcher_calls().find(R"({"args":[")" + (r.pkg / "src/cli.js").string() + "\""),
            std::string::npos);
  EXPECT_EQ(fs::read_symlink(r.pkg / "node_modules"), r.modules);
}

TEST(McpRegistration, FailuresCarryTheirTexts) {
  Runtime r;
  // An openclaw.json that cannot be parsed, or one with comments: the gateway's command would rewrite
  // it (dropping the comments), so it is not run.
  for (const auto& [text, says] :
       {std::pair<std::string, std::string>{"{\"mcp\": {} \"x\": 1}", " 无法解析（第 1 行第 12 列）"},
        {"{\"mcp\": {},\n  // mine\n}", " 含有手写的注释（第 2 行）"}}) {
    // For each refused file, the launcher must not run and the file must keep its exact bytes.
    write_text(r.openclaw_json(), text);
    auto refused = register_corvel_chrome_mcp(false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(r.openclaw_json().string() + says), std::string::npos) << refused.error();
    EXPECT_EQ(r.launcher_calls(), "");
    EXPECT_EQ(read_text(r.openclaw_json()), text);
  }
  // Removing the file lets the remaining cases reach the launcher.
  fs::remove(r.openclaw_json());

  // The stub will exit 3 and print "  boom" on stderr; the error carries the status text and the
  // stderr output trimmed to "boom".
  write_text(r.dir.path / "launcher-exit", "3");
  write_text(r.dir.path / "launcher-stderr", "  boom\n");
  EXPECT_EQ(text_of(register_corvel_chrome_mcp(false)),
            "error: openclaw mcp set 失败（exit status: 3）：boom");

  // No install has been done, so the package script is the one required; without it the error
  // names that path.
  fs::remove(r.pkg / "src/cli.js");
  EXPECT_EQ(text_of(register_corvel_chrome_mcp(false)),
            "error: 找不到 " + (r.pkg / "src/cli.js").string() + " —— 安装包里缺乌玛罗浏览器控件");
  // The script is restored, empty, so that only node is missing for the last case.
  write_text(r.pkg / "src/cli.js", "");
  fs::remove(r.rt / "node/bin/node");
  EXPECT_EQ(text_of(register_corvel_chrome_mcp(false)), "error: 找不到内置 node");
}

TEST(ExitStatusText, NamesTheCodeOrTheSignal) {
  ToolOutput exited;
  exited.status = 3;
  // A status gives "exit status: N"; a signal gives its number followed by its name in
  // parentheses, e.g. 9 gives "signal: 9 (SIGKILL)".
  EXPECT_EQ(exit_status_text(exited), "exit status: 3");
  ToolOutput killed;
  killed.signal = 9;
  EXPECT_EQ(exit_status_text(killed), "signal: 9 (SIGKILL)");
}

// ---- Bridge records ----

TEST(BridgeRecords, OnlyANonNegativeIntegerPidInRangeIsARecord) {
  struct {
    const char* text;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> version;
  } cases[] = {
      {R"({"pid":1234,"version":"1.2.3"})", 1234, "1.2.3"},
      {R"({"pid":0})", 0, std::nullopt},
      {R"({"pid":4294967295,"version":7})", 4294967295u, std::nullopt},
      {R"({"pid":4294967296})", std::nullopt, std::nullopt},
      {R"({"pid":-1})", std::nullopt, std::nullopt},
      {R"({"pid":12.5})", std::nullopt, std::nullopt},
      {R"({"pid":"1234"})", std::nullopt, std::nullopt},
      {R"({"version":"1.2.3"})", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {"[1234]", std::nullopt, std::nullopt},
  };
  // One folder for all cases; each case overwrites bridge.json.
  TempDir t;
  for (const auto& c : cases) {
    write_text(t / "bridge.json", c.text);
    auto info = read_bridge_info(t / "bridge.json");
    ASSERT_EQ(info.has_value(), c.pid.has_value()) << c.text;
    if (!info) continue;
    EXPECT_EQ(info->pid, *c.pid) << c.text;
    EXPECT_EQ(info->version.value_or("<none>"), c.version.value_or("<none>")) << c.text;
  }
  // A record file that does not exist gives none.
  EXPECT_FALSE(read_bridge_info(t / "missing.json"));
}

TEST(BridgeRecords, TheBridgeIsTheRuntimeNodeRunningExactlyTheInstalledScript) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // This test program stands in for node, its first argument for the script.
  const std::string cmdline = read_text("/proc/self/cmdline");
  const auto end_of_program = cmdline.find('\0');
  // Without a first argument there is no script to name, so the test is skipped.
  if (end_of_program == std::string::npos || end_of_program + 1 >= cmdline.size())
    GTEST_SKIP() << "started without arguments";
  const fs::path program = fs::read_symlink("/proc/self/exe");
  // Takes the text between the first and second NUL, e.g. "prog\0--gtest_filter=X\0" gives
  // "--gtest_filter=X".
  const std::string first =
      cmdline.substr(end_of_program + 1, cmdline.find('\0', end_of_program + 1) - end_of_program - 1);
  struct {
    const char* name;
    std::uint32_t pid;
    fs::path node, script;
    bool bridge;
  } cases[] = {
      {"our program, our script", self, program, first, true},
      {"our program named through a link", self, "/proc/self/exe", first, true},
      {"another program", self, "/bin/sh", first, false},
      {"a script that merely begins the same", self, program, first + "x", false},
      {"a folder holding the argument", self, program, fs::path(first).parent_path(), false},
      {"no process", 0, program, first, false},
      // pid 1 is the system's (or, in a namespace, no package's) and never counts.
      {"pid 1", 1, "/sbin/init", "/nonexistent/ulmaro-chrome/src/cli.js", false},
  };
  // A script is matched exactly: a longer name or the folder holding it does not count, and
  // neither do pid 0 or pid 1.
  for (const auto& c : cases) EXPECT_EQ(is_bridge_process(c.pid, c.node, c.script), c.bridge) << c.name;
}

TEST(BridgeRecords, NothingIsStartedWithoutAnInstalledPackage) {
  Runtime r;
  // Without an installed package nothing starts, and this is an ok answer with a reason rather
  // than an error.
  EXPECT_EQ(text_of(ensure_corvel_chrome_bridge()),
            R"({"ok":true,"reason":"not-installed","started":false})");
  ASSERT_TRUE(install_corvel_chrome());
  // Once the package is installed, a missing runtime node becomes an error.
  fs::remove(r.rt / "node/bin/node");
  EXPECT_EQ(text_of(ensure_corvel_chrome_bridge()), "error: 找不到内置 node");
}

}  // namespace
}  // namespace ulmaro::testing
