// Agent ids the running gateway process deleted. The gateway remembers for as long as its process runs
// which agent databases it found sound, by path, and never forgets one whose agent it deletes: an agent
// made again under that id in the same process gets a new database the gateway never gives its tables,
// its chats fail and every later start is refused. Each deletion is noted with the gateway process that
// makes it, before it is asked for, so that a creation of the same id restarts that process first, also
// after this application was killed in between.
#include <algorithm>

#include "base/json_file.hpp"
#include "base/log.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ulmaro {

namespace {

fs::path record_file() { return corvel_config_dir() / "agents_deleted_in_gateway.json"; }

struct Deleted {
  std::string agent;                   // folded, as the gateway names the agent's folders
  std::optional<std::string> gateway;  // gateway_process_identity() then; nothing when it could not tell
};

// Nothing noted when the file is missing or not of our making; entries of another kind are skipped.
std::vector<Deleted> read_record() {
  std::vector<Deleted> out;
  const JsonFile f = read_json_file(record_file());
  if (!f.ok() || !f.value.is_object()) return out;
  auto list = f.value.find("deletions");
  if (list == f.value.end() || !list->is_array()) return out;
  for (const auto& d : *list) {
    if (!d.is_object()) continue;
    auto agent = d.find("agent");
    auto gateway = d.find("gateway");
    if (agent == d.end() || !agent->is_string() || gateway == d.end() ||
        !(gateway->is_string() || gateway->is_null()))
      continue;
    out.push_back({agent->get<std::string>(),
                   gateway->is_string() ? std::optional(gateway->get<std::string>()) : std::nullopt});
  }
  return out;
}

void write_record(const std::vector<Deleted>& deleted) {
  if (deleted.empty()) {
    std::error_code ec;
    fs::remove(record_file(), ec);
    return;
  }
  json list = json::array();
  for (const auto& d : deleted)
    list.push_back({{"agent", d.agent}, {"gateway", d.gateway ? json(*d.gateway) : json(nullptr)}});
  // Failures are logged by the writer; a link planted in its place is replaced, never written through.
  (void)write_state_json(record_file(), json{{"deletions", std::move(list)}});
}

}  // namespace

void note_agent_deleted_in_gateway(std::string_view id, const std::optional<std::string>& gateway) {
  ConfigEditLock lock;
  const std::string agent = nfc_fold_key(id);
  std::vector<Deleted> kept;
  for (auto& d : read_record())
    // A process other than the one listening now has ended: what it deleted no longer matters.
    if (!gateway || !d.gateway || *d.gateway == *gateway)
      if (d.agent != agent || d.gateway != gateway) kept.push_back(std::move(d));
  kept.push_back({agent, gateway});
  write_record(kept);
}

std::optional<std::string> restart_needed_to_create(std::string_view id,
                                                    const std::optional<std::string>& gateway) {
  ConfigEditLock lock;
  const std::string agent = nfc_fold_key(id);
  for (const auto& d : read_record()) {
    if (d.agent != agent) continue;
    if (!d.gateway || !gateway)
      return "agent " + agent + " was deleted by a gateway that cannot be told from the one listening";
    if (*d.gateway == *gateway)
      return "agent " + agent + " was deleted by the gateway process listening now (" + *gateway + ")";
  }
  return std::nullopt;
}

void forget_agents_deleted_in_gateway() {
  ConfigEditLock lock;
  write_record({});
}

}  // namespace ulmaro
