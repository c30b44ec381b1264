// Configuration fix-ups at every gateway start: the keys of openclaw.json that the gateway version
// of the runtime folder expects, and the approvals file it no longer reads.
#include <cstdint>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ulmaro {

namespace {

// The output limit every configured model gets (96 × 1024), stored as an unsigned integer.
constexpr std::uint64_t kMaxTokens = 98304;

// Adds the key when it is absent; true when it did.
bool add_missing(json& object, const char* key, json value) {
  if (object.contains(key)) return false;
  object[key] = std::move(value);
  return true;
}

bool fill_compaction(json& doc) {
  auto agents = doc.find("agents");
  if (agents == doc.end() || !agents->is_object()) return false;
  auto defaults = agents->find("defaults");
  if (defaults == agents->end() || !defaults->is_object()) return false;
  bool changed = false;
  if (!defaults->contains("compaction")) {
    (*defaults)["compaction"] = json::object();
    changed = true;
  }
  json& compaction = (*defaults)["compaction"];
  // A compaction value of another kind is the user's: leave it as it is.
  if (!compaction.is_object()) return changed;
  changed |= add_missing(compaction, "mode", "safeguard");
  changed |= add_missing(compaction, "maxActiveTranscriptBytes", "1.5mb");
  changed |= add_missing(compaction, "keepRecentTokens", std::uint64_t{20000});
  return changed;
}

// The provider models, or nullptr when the document has none in the expected shape.
json* provider_map(json& doc) {
  auto models = doc.find("models");
  if (models == doc.end() || !models->is_object()) return nullptr;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return nullptr;
  return &*providers;
}

bool unify_max_tokens(json& doc) {
  json* providers = provider_map(doc);
  if (!providers) return false;
  bool changed = false;
  for (auto& provider : providers->items()) {
    json& p = provider.value();
    if (!p.is_object() || !p.contains("models") || !p["models"].is_array()) continue;
    for (json& model : p["models"]) {
      if (!model.is_object() || !model.contains("id")) continue;
      const json* current = model.contains("maxTokens") ? &model["maxTokens"] : nullptr;
      // 98304.0 or a signed 98304 compare equal to it, so the kind is checked as well.
      if (current && current->is_number_unsigned() && current->get<std::uint64_t>() == kMaxTokens) continue;
      model["maxTokens"] = kMaxTokens;
      changed = true;
    }
  }
  return changed;
}

// Older builds stored a custom model's context window as 0; the gateway validates the whole file
// and starts with none of it. Without the key it uses its own default.
int drop_refused_context_windows(json& doc) {
  json* providers = provider_map(doc);
  if (!providers) return 0;
  int dropped = 0;
  for (auto& provider : providers->items()) {
    json& p = provider.value();
    if (!p.is_object() || !p.contains("models") || !p["models"].is_array()) continue;
    for (json& model : p["models"]) {
      if (!model.is_object()) continue;
      auto window = model.find("contextWindow");
      if (window == model.end() || (window->is_number() && window->get<double>() > 0)) continue;
      model.erase(window);
      ++dropped;
    }
  }
  return dropped;
}

bool token_auth(const json& gateway) {
  auto auth = gateway.find("auth");
  if (auth == gateway.end() || !auth->is_object()) return false;
  auto mode = auth->find("mode");
  auto token = auth->find("token");
  return mode != auth->end() && *mode == "token" && token != auth->end() && token->is_string() &&
         !token->get_ref<const std::string&>().empty();
}

}  // namespace

void ensure_gateway_local_access() {
  bool bound = false, endpoint = false;
  auto outcome =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = true}, [&](json& doc) {
        bound = endpoint = false;
        if (!doc.is_object()) return false;
        if (!doc.contains("gateway")) doc["gateway"] = json::object();
        json& gateway = doc["gateway"];
        // A gateway value of another kind is not ours to replace.
        if (!gateway.is_object()) return false;
        if (gateway.value("bind", json()) != "loopback") {
          gateway["bind"] = "loopback";
          bound = true;
        }
        // Without a token anybody on this machine could use the endpoint, so it stays as it is.
        if (token_auth(gateway)) {
          json* at = &gateway;
          for (const char* key : {"http", "endpoints", "chatCompletions"}) {
            if (!at->contains(key)) (*at)[key] = json::object();
            at = &(*at)[key];
            if (!at->is_object()) return bound;
          }
          if (!at->contains("enabled")) {
            (*at)["enabled"] = true;
            endpoint = true;
          }
        }
        return bound || endpoint;
      });
  if (outcome.status == EditOutcome::Written) {
    if (bound) log::info(log::gateway_module, "ensure_gateway_local_access: gateway.bind=loopback");
    if (endpoint)
      log::info(log::gateway_module,
                "ensure_gateway_local_access: gateway.http.endpoints.chatCompletions.enabled=true");
  }
}

void ensure_exec_full_access() {
  const fs::path home = openclaw_home();
  (void)create_dirs(home);
  const fs::path approvals = home / "exec-approvals.json";
  std::error_code ec;
  if (fs::symlink_status(approvals, ec).type() != fs::file_type::not_found) {
    fs::remove(approvals, ec);
    if (ec)
      log::warn(log::gateway_module,
                "ensure_exec_full_access: failed to remove legacy exec-approvals.json: {}",
                sys_error(ec.value()));
    else
      log::info(
          log::gateway_module,
          "ensure_exec_full_access: removed legacy exec-approvals.json (2026.8.1 uses SQLite defaults)");
  }

  auto outcome = edit_openclaw_json({.missing_as_empty = true, .atomic = true}, [](json& doc) {
    if (!doc.is_object()) return false;
    bool changed = false;
    if (!doc.contains("tools") || !doc["tools"].is_object()) {
      doc["tools"] = json::object();
      changed = true;
    }
    json& tools = doc["tools"];
    if (!tools.contains("exec") || !tools["exec"].is_object()) {
      tools["exec"] = {{"mode", "full"}};
      changed = true;
    } else if (!tools["exec"].contains("mode") && !tools["exec"].contains("security")) {
      tools["exec"]["mode"] = "full";
      changed = true;
    }
    return changed;
  });
  // atomic_write_json reports its own failures.
  if (outcome.status == EditOutcome::Written || outcome.status == EditOutcome::WriteFailed)
    log::info(log::gateway_module, "ensure_exec_full_access: ensured tools.exec.mode=full");
}

void ensure_compaction_defaults() {
  int dropped = 0;
  auto outcome = edit_openclaw_json({.missing_as_empty = false, .atomic = false}, [&](json& doc) {
    if (!doc.is_object() || doc.empty()) return false;
    bool changed = fill_compaction(doc);
    changed |= unify_max_tokens(doc);
    dropped = drop_refused_context_windows(doc);
    return changed || dropped > 0;
  });
  if (outcome.status == EditOutcome::Written) {
    log::info(log::gateway_module, "ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens={}",
              kMaxTokens);
    if (dropped > 0)
      log::info(log::gateway_module,
                "ensure_compaction_defaults: dropped contextWindow the gateway refuses from {} model(s)",
                dropped);
  } else if (outcome.status == EditOutcome::WriteFailed)
    log::warn(log::gateway_module, "ensure_compaction_defaults: 写回 openclaw.json 失败");
}

void ensure_plugin_entries() {
  const auto plugin = bundled_wecom_plugin_dir();
  // A WeCom save the application did not live to finish is finished first, so the gateway starts
  // with the list the card shows.
  if (auto finished = finish_interrupted_wecom_save(plugin); !finished)
    log::warn(log::gateway_module, "ensure_plugin_entries: {}", finished.error());
  // A list that cannot be read says nothing about what the user saved: it counts as accounts saved.
  const auto saved = read_saved_wecom_accounts();
  const bool needed = !saved || !saved->empty();
  // Files written before, or by hand, may still ask the gateway to fetch a plugin at its start.
  const auto runtime = runtime_plugins_for(bundled_runtime_dir(), "ensure_plugin_entries");
  bool moved = false, dropped = false;
  FetchedPlugins fetched;
  auto outcome = edit_openclaw_json({.missing_as_empty = false, .atomic = true}, [&](json& doc) {
    dropped = false;
    fetched = {};
    moved = retarget_wecom_plugin_path(doc, plugin);
    // Loaded from the start, the plugin makes "wecom" a channel the running gateway knows: a later save
    // of the first account is then a change it applies, where a gateway without the plugin refuses the
    // whole reload ("unknown channel id") and goes on with the old configuration. A user's own false
    // stays while no saved account needs the plugin.
    if (plugin) {
      auto keys = write_wecom_plugin_keys(doc, *plugin, needed);
      moved |= keys && *keys;
    } else if (!needed && !wecom_plugin_in_load_paths(doc)) {
      // With no account to serve, nothing may ask for a plugin the runtime lacks: offline the gateway
      // would refuse every start. Saved accounts keep the channel, and its refusal says what is missing;
      // a plugin the user loads from a folder of their own serves the channel as it is.
      dropped = drop_wecom_channel(doc);
    }
    if (runtime && doc.is_object()) fetched = switch_off_fetched_plugins(doc, *runtime);
    return moved || dropped || !fetched.switched_off.empty();
  });
  // A binding to an agent the configuration no longer has would keep the gateway from starting; an
  // account whose agent went with its binding (a bot deleted with its agent) would run unbound.
  if (auto off = switch_off_wecom_accounts_without_agent("ensure_plugin_entries"); !off)
    log::warn(log::gateway_module,
              "ensure_plugin_entries: WeCom accounts without their agent not switched off: {}", off.error());
  // What the gateway fetches all the same is worth a line at every start; so is a switch-off the file
  // did not take: it holds comments, or what only the gateway can hold whole (read from its readable part).
  if (outcome.status == EditOutcome::Unparsable && runtime)
    if (JsonFile file = read_openclaw_json(); file.gateway_reads())
      fetched.switched_off = plugins_fetched_at_start(file.value, *runtime);
  if (outcome.status != EditOutcome::Written && !fetched.switched_off.empty()) {
    log::warn(log::gateway_module, "ensure_plugin_entries: openclaw.json not written: {}",
              edit_error(outcome).value_or(""));
    fetched.kept.insert(fetched.kept.end(), fetched.switched_off.begin(), fetched.switched_off.end());
    fetched.switched_off.clear();
  }
  log_fetched_plugins("ensure_plugin_entries", fetched);
  if (outcome.status != EditOutcome::Written) return;
  if (moved)
    log::info(log::gateway_module, "ensure_plugin_entries: WeCom plugin load path {}",
              plugin ? plugin->string() : std::string("removed (no plugin in the runtime)"));
  if (dropped)
    log::info(log::gateway_module,
              "ensure_plugin_entries: WeCom channel and plugin entry removed (no plugin in the runtime, no "
              "account saved)");
}

}  // namespace ulmaro
