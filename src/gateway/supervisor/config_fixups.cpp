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

bool unify_max_tokens(json& doc) {
  auto models = doc.find("models");
  if (models == doc.end() || !models->is_object()) return false;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return false;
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

}  // namespace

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
  auto outcome = edit_openclaw_json({.missing_as_empty = false, .atomic = false}, [](json& doc) {
    if (!doc.is_object() || doc.empty()) return false;
    bool changed = fill_compaction(doc);
    changed |= unify_max_tokens(doc);
    return changed;
  });
  if (outcome.status == EditOutcome::Written)
    log::info(log::gateway_module, "ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens={}",
              kMaxTokens);
  else if (outcome.status == EditOutcome::WriteFailed)
    log::warn(log::gateway_module, "ensure_compaction_defaults: 写回 openclaw.json 失败");
}

}  // namespace ulmaro
