// The plugin keys of openclaw.json that keep the gateway working offline: the WeCom channel's
// plugin folder in the runtime, and the provider and search plugins it would otherwise fetch at its start.
#include <algorithm>
#include <string_view>

#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The search services' plugin entries whose "enabled" configure_web_search writes.
constexpr std::string_view kOwnSearchEntries[] = {"tavily", "deepseek-search"};

// The member as an object when it is absent or one already; nullptr when the user keeps a value of
// another kind there, which is not ours to replace.
json* object_member(json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  json& v = parent[key];
  if (v.is_null()) v = json::object();
  return v.is_object() ? &v : nullptr;
}

json* plugin_entry(json& doc, std::string_view id) {
  json* plugins = object_member(doc, "plugins");
  json* entries = plugins ? object_member(*plugins, "entries") : nullptr;
  return entries ? object_member(*entries, std::string(id).c_str()) : nullptr;
}

// A runtime's WeCom plugin folder, from this installation or from where it was before a move:
// ".../plugins/wecom-openclaw-plugin" beside the runtime's "openclaw", or gone altogether.
bool runtime_plugin_path(const json& entry) {
  if (!entry.is_string()) return false;
  fs::path p(entry.get<std::string>());
  if (p.filename() != kWecomPluginId || p.parent_path().filename() != "plugins") return false;
  std::error_code ec;
  return !fs::exists(p, ec) || fs::exists(p.parent_path().parent_path() / "openclaw" / "openclaw.mjs", ec);
}

// `plugins.load.paths` when every step of it is what the gateway expects (objects, then an array).
template <typename Doc>
auto load_paths_of(Doc& doc) -> decltype(&doc) {
  if (!doc.is_object()) return nullptr;
  auto plugins = doc.find("plugins");
  if (plugins == doc.end() || !plugins->is_object()) return nullptr;
  auto load = plugins->find("load");
  if (load == plugins->end() || !load->is_object()) return nullptr;
  auto paths = load->find("paths");
  if (paths == load->end() || !paths->is_array()) return nullptr;
  return &*paths;
}

}  // namespace

Result<bool> write_wecom_plugin_keys(json& doc, const fs::path& plugin_dir, bool needed) {
  json* plugins = object_member(doc, "plugins");
  json* load = plugins ? object_member(*plugins, "load") : nullptr;
  if (!load) return error("openclaw.json 中的 plugins / plugins.load 不是对象，无法加入企业微信插件");
  json& paths = (*load)["paths"];
  if (paths.is_null()) paths = json::array();
  if (!paths.is_array()) return error("openclaw.json 中的 plugins.load.paths 不是列表，无法加入企业微信插件");
  json* entry = plugin_entry(doc, kWecomPluginId);
  if (!entry) return error("openclaw.json 中的 plugins.entries 不是对象，无法启用企业微信插件");

  bool changed = retarget_wecom_plugin_path(doc, plugin_dir);
  const json wanted = plugin_dir.string();
  if (std::find(paths.begin(), paths.end(), wanted) == paths.end()) {
    paths.push_back(wanted);
    changed = true;
  }
  // Loaded from a folder of its own, the plugin stays off unless trusted explicitly. A user who
  // turned it off keeps it so while no saved account needs it, as the provider rule below does.
  const json enabled = entry->value("enabled", json());
  if (enabled != true && (needed || enabled != false)) {
    (*entry)["enabled"] = true;
    changed = true;
  }
  return changed;
}

bool withdraw_wecom_plugin_entry(json& doc) {
  if (!doc.is_object()) return false;
  auto plugins = doc.find("plugins");
  if (plugins == doc.end() || !plugins->is_object()) return false;
  auto entries = plugins->find("entries");
  if (entries == plugins->end() || !entries->is_object()) return false;
  auto entry = entries->find(kWecomPluginId);
  if (entry == entries->end() || !entry->is_object()) return false;
  // Only a true asks for the plugin: a user's own false, and the rest of the entry, stay.
  auto enabled = entry->find("enabled");
  if (enabled == entry->end() || *enabled != true) return false;
  entry->erase(enabled);
  if (entry->empty()) entries->erase(entry);
  return true;
}

bool retarget_wecom_plugin_path(json& doc, const std::optional<fs::path>& plugin_dir) {
  json* paths = load_paths_of(doc);
  if (!paths) return false;

  // Another runtime's folder, or the current one a second time, becomes the current one once.
  json kept = json::array();
  bool placed = false;
  for (const json& p : *paths) {
    if (!(plugin_dir && p == json(plugin_dir->string())) && !runtime_plugin_path(p)) {
      kept.push_back(p);
    } else if (plugin_dir && !placed) {
      kept.push_back(plugin_dir->string());
      placed = true;
    }
  }
  const bool changed = kept != *paths;
  if (changed) *paths = std::move(kept);
  return changed;
}

FetchedPlugins switch_off_fetched_plugins(json& doc, const RuntimePlugins& runtime, const EnvLookup& env) {
  FetchedPlugins out;
  for (const std::string& id : plugins_fetched_at_start(doc, runtime, env)) {
    json* entry = plugin_entry(doc, id);
    const json enabled = entry ? entry->value("enabled", json()) : json();
    // A user who turned a plugin on asks the gateway for it; the search services' "true" is ours.
    if (!entry || (!enabled.is_null() && !(enabled == true && std::ranges::find(kOwnSearchEntries, id) !=
                                                                  std::end(kOwnSearchEntries)))) {
      out.kept.push_back(id);
      continue;
    }
    (*entry)["enabled"] = false;
    out.switched_off.push_back(id);
  }
  return out;
}

}  // namespace ulmaro
