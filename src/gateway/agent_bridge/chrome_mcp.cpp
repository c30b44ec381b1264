// The package's bridge program registered with the gateway as the tool server "ulmaro-chrome",
// through the gateway's own command line; older names are removed from openclaw.json first.
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kServerName = "ulmaro-chrome";

// The map of server entries at that place when it is an object.
const json* server_map(const json& doc, bool nested) {
  if (!doc.is_object()) return nullptr;
  const json* map = nullptr;
  if (nested) {
    auto mcp = doc.find("mcp");
    if (mcp == doc.end() || !mcp->is_object()) return nullptr;
    auto servers = mcp->find("servers");
    if (servers == mcp->end()) return nullptr;
    map = &*servers;
  } else {
    auto servers = doc.find("mcp_servers");
    if (servers == doc.end()) return nullptr;
    map = &*servers;
  }
  return map->is_object() ? map : nullptr;
}

json* server_map(json& doc, bool nested) { return const_cast<json*>(server_map(std::as_const(doc), nested)); }

// ["a", "b"]: how argument lists appear in the log.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += compact_json(json(items[i]));
  }
  return out + "]";
}

}  // namespace

std::optional<McpEntry> mcp_server_entry_in(const json& doc, std::string_view name) {
  const std::string key(name);
  // The gateway's current map wins; the older top-level map is only a fallback.
  for (bool nested : {true, false}) {
    const json* map = server_map(doc, nested);
    if (!map) continue;
    auto it = map->find(key);
    if (it == map->end()) continue;
    McpEntry entry;
    if (it->is_object()) {
      if (auto c = it->find("command"); c != it->end() && c->is_string())
        entry.command = c->get<std::string>();
      if (auto a = it->find("args"); a != it->end() && a->is_array())
        for (const auto& arg : *a)
          if (arg.is_string()) entry.args.push_back(arg.get<std::string>());
    }
    return entry;
  }
  return std::nullopt;
}

std::optional<McpEntry> mcp_server_entry(std::string_view name) {
  JsonFile doc = read_openclaw_json();
  if (!doc.ok()) return std::nullopt;
  return mcp_server_entry_in(doc.value, name);
}

std::optional<bool> mcp_servers_contains(std::string_view name) {
  JsonFile doc = read_openclaw_json();
  if (!doc.ok()) return std::nullopt;
  const std::string key(name);
  // The opposite order of mcp_server_entry: the older map is asked first.
  for (bool nested : {false, true})
    if (const json* map = server_map(doc.value, nested); map && map->contains(key)) return true;
  return false;
}

void cleanup_legacy_chrome_mcp() {
  const fs::path config = openclaw_json_path();
  const fs::path backup = config.parent_path() / "openclaw.json.bak-legacy-chrome";
  std::vector<std::string> removed;
  EditOptions options;
  options.missing_as_empty = false;
  options.atomic = true;
  EditOutcome outcome = edit_openclaw_json(options, [&](json& doc) {
    removed.clear();
    if (!doc.is_object()) return false;
    for (const char* name : {"corvel-chrome", "dorvik-chrome"}) {
      bool gone = false;
      for (bool nested : {false, true})
        if (json* map = server_map(doc, nested)) gone |= map->erase(name) > 0;
      if (gone) removed.push_back(name);
    }
    if (removed.empty()) return false;
    // The file on disk is still the unedited one here: that is the copy to keep. A failed copy
    // does not stop the clean-up.
    std::error_code ec;
    fs::remove(backup, ec);
    // It holds the gateway's token; a configuration the user keeps elsewhere through a link is ours.
    (void)copy_file_new(config, backup, kMaxJsonBytes, FileAccess::OwnerOnly, FinalLink::Follow);
    return true;
  });
  if (outcome.written())
    log::info(log::gateway_module, "cleanup_legacy_chrome_mcp: 已移除旧 MCP 注册 {}（备份 {}）",
              compact_json(json(removed)), backup.string());
}

Result<json> register_corvel_chrome_mcp(bool probe) {
  auto runtime = bundled_runtime_dir();
  if (!runtime) return error("找不到内置 runtime 目录");
  const fs::path runtime_package = *runtime / "ulmaro-chrome";
  const fs::path runtime_script = runtime_package / "src" / "cli.js";
  std::error_code ec;
  if (!fs::is_regular_file(runtime_script, ec))
    return error("找不到 " + path_text(runtime_script) + " —— 安装包里缺乌玛罗浏览器控件");
  auto node = bundled_node_binary();
  if (!node) return error("找不到内置 node");
  auto launcher = find_openclaw_binary();
  if (!launcher) return error("找不到 openclaw CLI，无法注册 MCP server");
  // The gateway's own "mcp set" would rewrite a file that cannot be parsed, or drop its comments; the
  // user's edit stays as it is until they mend it.
  const JsonFile config = read_openclaw_json();
  if (auto unusable = unusable_file_text(openclaw_json_path(), config)) return error(*unusable);
  if (auto kept = comments_kept_text(openclaw_json_path(), config)) return error(*kept);

  cleanup_legacy_chrome_mcp();
  const bool already = mcp_servers_contains(kServerName).value_or(false);
  const EnvOverrides env = env_with_bin_dir(*launcher);

  const fs::path installed = ulmaro_chrome_dir();
  const bool use_installed = fs::is_regular_file(installed / "src" / "cli.js", ec);
  const fs::path package_dir = use_installed ? installed : runtime_package;
  if (auto linked = link_chrome_node_modules(package_dir); !linked)
    log::warn(log::gateway_module, "register_corvel_chrome_mcp: 链 node_modules 失败: {}", linked.error());

  const std::string command = path_text(*node);
  const std::vector<std::string> args{path_text(package_dir / "src" / "cli.js"), "mcp", "--client",
                                      "openclaw"};

  if (auto existing = mcp_server_entry(kServerName)) {
    if (existing->command == command && existing->args == args) {
      log::info(log::gateway_module, "register_corvel_chrome_mcp: {} 已是最新，跳过 mcp set (probe={})",
                kServerName, probe);
      return json{{"args", args},        {"changed", false}, {"command", command},
                  {"name", kServerName}, {"ok", true},       {"skipped", true}};
    }
    log::info(log::gateway_module,
              "register_corvel_chrome_mcp: 配置有变化，重新注册（command {} -> {}, args {} -> {}）",
              existing->command, command, list_text(existing->args), list_text(args));
  }

  // json keeps its keys sorted, so "args" comes before "command" as the gateway expects.
  const std::string entry = compact_json(json{{"command", command}, {"args", args}});
  ToolOptions options;
  options.env = env;
  options.in = ChildStdio::inherit();
  options.out = ChildStdio::capture();
  options.err = ChildStdio::capture();
  as_gateway_child(options);
  // An argument vector, never a shell line: the paths in the entry stay one argument each.
  auto ran = run_tool(launcher->string(), {"mcp", "set", kServerName, entry}, options);
  if (!ran) return error("调用 openclaw 失败: " + ran.error());
  if (!ran->success())
    return error("openclaw mcp set 失败（" + exit_status_text(*ran) + "）：" +
                 std::string(trim_unicode_space(lossy_utf8(ran->err))));

  log::info(log::gateway_module, "register_corvel_chrome_mcp: {} -> {} (already={}, probe={})", kServerName,
            runtime_script.string(), already, probe);
  return json{{"alreadyRegistered", already},
              {"command", command},
              {"name", kServerName},
              {"ok", true},
              {"script", path_text(runtime_script)}};
}

}  // namespace ulmaro
