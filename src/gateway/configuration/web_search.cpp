// Web search: the three search services' keys in openclaw.json and which one the gateway uses.
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

// The member as an object, replacing an absent value or one of another kind.
json& object_at(json& parent, const std::string& key) {
  json& v = parent[key];
  if (!v.is_object()) v = json::object();
  return v;
}

std::string stored_search_key(const json& doc, const std::string& id) {
  const json* v = &doc;
  for (const std::string& step : {std::string("plugins"), std::string("entries"), id, std::string("config"),
                                  std::string("webSearch"), std::string("apiKey")}) {
    if (!v->is_object()) return {};
    auto it = v->find(step);
    if (it == v->end()) return {};
    v = &*it;
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

const char* key_state(const std::optional<std::string>& key) {
  if (!key) return "不动";
  return key->empty() ? "清空" : "已填";
}

// The three services, in the page's order: the name a refusal gives, the field's label, the plugin.
struct SearchService {
  const char* name;
  const char* label;
  const char* plugin;
};
constexpr SearchService kMinimax{"MiniMax", "MiniMax Token Plan API Key", "minimax"};
constexpr SearchService kTavily{"Tavily", "Tavily Key", "tavily"};
constexpr SearchService kDeepseek{"DeepSeek", "DeepSeek API Key", "deepseek-search"};

// The services given a key whose plugin the gateway would not find: the refusal naming them. A key
// cleared is no request for the plugin.
std::optional<std::string> absent_search_plugins(
    const json& doc, const RuntimePlugins& runtime,
    std::initializer_list<std::pair<const SearchService*, const std::optional<std::string>*>> given) {
  std::vector<std::string> names, labels;
  for (auto [service, key] : given)
    if (*key && !(*key)->empty() && !plugin_present(doc, runtime, service->plugin)) {
      names.push_back(service->name);
      labels.push_back(service->label);
    }
  if (names.empty()) return std::nullopt;
  return fmt::format(
      "{} 搜索需要的 Gateway 插件未随乌玛罗提供，乌玛罗的 Gateway 无法使用{}：本次未保存任何搜索 Key。请清空 "
      "{} 后再保存",
      fmt::join(names, "、"), names.size() > 1 ? "这些服务" : "该服务", fmt::join(labels, "、"));
}

}  // namespace

void ensure_plugin_web_search(json& doc, const std::string& id, const std::string& key, bool write_enabled,
                              const std::optional<std::string>& region) {
  json& entry = object_at(object_at(object_at(doc, "plugins"), "entries"), id);
  if (write_enabled) entry["enabled"] = !key.empty();
  json& web_search = object_at(object_at(entry, "config"), "webSearch");
  web_search["apiKey"] = key;
  if (region) web_search["region"] = *region;
}

Result<std::string> configure_web_search(const std::optional<std::string>& minimax_key,
                                         const std::optional<std::string>& tavily_key,
                                         const std::optional<std::string>& deepseek_key,
                                         const std::optional<std::filesystem::path>& runtime_dir) {
  auto trim = [](const std::optional<std::string>& k) {
    return k ? std::optional<std::string>(std::string(trim_unicode_space(*k))) : std::nullopt;
  };
  const auto minimax = trim(minimax_key), tavily = trim(tavily_key), deepseek = trim(deepseek_key);
  // The gateway sends each key in a header of the search service's requests.
  for (auto [what, key] : {std::pair{"minimax_key", &minimax}, std::pair{"tavily_key", &tavily},
                           std::pair{"deepseek_key", &deepseek}})
    if (*key)
      if (auto k = check_single_line(what, **key); !k) return error(k.error());
  const auto runtime = runtime_plugins_for(runtime_dir, "configure_web_search");
  std::string active;
  bool object_root = true;
  std::optional<std::string> refused;
  FetchedPlugins fetched;
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        // A root of another kind has no place for our keys; it is left as it is.
        active.clear();
        refused.reset();
        fetched = {};
        object_root = doc.is_object();
        if (!object_root) return false;
        // A key the gateway never uses would be a search that never runs; nothing of the request is kept.
        if (runtime)
          refused = absent_search_plugins(
              doc, *runtime, {{&kMinimax, &minimax}, {&kTavily, &tavily}, {&kDeepseek, &deepseek}});
        if (refused) return false;
        auto effective = [&](const std::optional<std::string>& given, const char* id) {
          return given ? *given : stored_search_key(doc, id);
        };
        if (!effective(minimax, "minimax").empty())
          active = "minimax";
        else if (!effective(deepseek, "deepseek-search").empty())
          active = "deepseek-search";
        else if (!effective(tavily, "tavily").empty())
          active = "tavily";

        json& search = object_at(object_at(object_at(doc, "tools"), "web"), "search");
        search["enabled"] = !active.empty();
        if (active.empty())
          search.erase("provider");
        else
          search["provider"] = active;
        if (minimax) ensure_plugin_web_search(doc, "minimax", *minimax, false, std::string("cn"));
        if (tavily) ensure_plugin_web_search(doc, "tavily", *tavily, true, std::nullopt);
        if (deepseek) ensure_plugin_web_search(doc, "deepseek-search", *deepseek, true, std::nullopt);
        if (runtime) fetched = switch_off_fetched_plugins(doc, *runtime);
        return true;
      });
  if (refused) {
    log::warn(log::gateway_module, "configure_web_search: refused: {}", *refused);
    return error(*refused);
  }
  if (out.status == EditOutcome::Declined) return error("openclaw.json 的顶层不是 JSON 对象，未写入");
  if (auto failed = edit_error(out)) return error(*failed);
  log::info(log::gateway_module, "configure_web_search: provider={} minimax={} tavily={} deepseek={} -> {}",
            active, key_state(minimax), key_state(tavily), key_state(deepseek),
            openclaw_json_path().string());
  log_fetched_plugins("configure_web_search", fetched);
  log_gateway_reload();
  return std::string("ok");
}

Result<json> get_web_search_config() {
  const auto path = openclaw_json_path();
  JsonFile f = read_json_file(path, JsonSyntax::Json5);
  // A file only the gateway can hold whole is read from what could be read of it: the gateway runs on it.
  if (!f.gateway_reads()) {
    if (auto unusable = unusable_file_text(path, f)) return error(*unusable);
    if (!f.ok()) return json{{"configured", false}};
  }
  const json& doc = f.value;
  json answer;
  bool any = false;
  for (auto [id, prefix] : {std::pair{"minimax", "minimax"}, std::pair{"deepseek-search", "deepseek"},
                            std::pair{"tavily", "tavily"}}) {
    std::string key = stored_search_key(doc, id);
    any = any || !key.empty();
    answer[std::string(prefix) + "KeyConfigured"] = !key.empty();
    answer[std::string(prefix) + "KeyMasked"] = key.empty() ? std::string() : mask_api_key(key);
  }
  std::string provider;
  if (doc.is_object() && doc.contains("tools") && doc["tools"].is_object()) {
    const json& tools = doc["tools"];
    if (tools.contains("web") && tools["web"].is_object() && tools["web"].contains("search") &&
        tools["web"]["search"].is_object()) {
      const json& search = tools["web"]["search"];
      if (search.contains("provider") && search["provider"].is_string()) provider = search["provider"];
    }
  }
  answer["configured"] = any;
  answer["provider"] = provider;
  return answer;
}

}  // namespace ulmaro
