// A bot's agent deleted: the gateway takes the agent out of its configuration and leaves the agent's
// own folder, which is ours to remove; a deletion the application did not live to finish is finished
// at the next start.
#include <algorithm>
#include <mutex>
#include <set>

#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ulmaro {

namespace {

fs::path notes_file() { return corvel_config_dir() / "agent_deletions.json"; }

std::mutex flight_mu;
std::set<std::string>& in_flight() {
  static std::set<std::string> ids;
  return ids;
}

bool under_way(const std::string& id) {
  std::lock_guard lock(flight_mu);
  return in_flight().contains(id);
}

// Nothing noted when the file is missing or not of our making. Every id names folders to remove: one
// that breaks the agent-id rule was not written by us and is dropped (`dropped` set), logged.
std::vector<std::string> read_notes(bool* dropped = nullptr) {
  std::vector<std::string> ids;
  JsonFile f = read_json_file(notes_file());
  if (!f.ok() || !f.value.is_object()) return ids;
  auto agents = f.value.find("agents");
  if (agents == f.value.end() || !agents->is_array()) return ids;
  for (const auto& id : *agents) {
    auto checked = id.is_string() ? check_agent_id_exact(id.get_ref<const std::string&>())
                                  : Result<std::string>(error("not a text"));
    if (checked) {
      ids.push_back(*checked);
      continue;
    }
    log::warn(log::gateway_module, "agent deletion record {}: dropped {} ({})", notes_file().string(),
              lossy_utf8(id.dump(-1, ' ', false, json::error_handler_t::replace)), checked.error());
    if (dropped) *dropped = true;
  }
  return ids;
}

void write_notes(const std::vector<std::string>& ids) {
  if (ids.empty()) {
    std::error_code ec;
    fs::remove(notes_file(), ec);
    return;
  }
  (void)create_dirs(corvel_config_dir());
  // Failures are logged by the writer.
  (void)write_state_json(notes_file(), json{{"agents", ids}});
}

}  // namespace

void note_agent_deletion(const std::string& id) {
  {
    std::lock_guard lock(flight_mu);
    in_flight().insert(id);
  }
  ConfigEditLock lock;
  auto ids = read_notes();
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  write_notes(ids);
}

void end_agent_deletion(const std::string& id, bool answered) {
  {
    std::lock_guard lock(flight_mu);
    in_flight().erase(id);
  }
  if (!answered) return;
  ConfigEditLock lock;
  auto ids = read_notes();
  const auto before = ids.size();
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (ids.size() != before) write_notes(ids);
}

int remove_agent_folders(const std::string& id, std::string_view who) {
  // Only a folder directly under workspace/ and agents/: an id that is no agent id ("..", "a/b") names none.
  if (auto checked = check_agent_id_exact(id); !checked) {
    log::warn(log::gateway_module, "{}: no folder removed for {}: {}", who, lossy_utf8(id), checked.error());
    return 0;
  }
  // remove_all takes a symbolic link away itself and never follows it, so nothing outside the
  // two folders is touched.
  const fs::path home = openclaw_home();
  int removed = 0;
  for (const fs::path& dir : {home / "workspace" / id, home / "agents" / id}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) continue;
    fs::remove_all(dir, ec);
    if (ec) {
      log::warn(log::gateway_module, "{}: remove {} failed: {}", who, dir.string(), sys_error(ec.value()));
    } else {
      log::info(log::gateway_module, "{}: cleanup dir {}", who, dir.string());
      ++removed;
    }
  }
  return removed;
}

void finish_interrupted_agent_deletions() {
  ConfigEditLock lock;
  bool dropped = false;
  const auto ids = read_notes(&dropped);
  if (ids.empty() && !dropped) return;
  const JsonFile doc = read_openclaw_json();
  if (!doc.ok()) return;
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (under_way(id) || !gateway_roster_lacks_agent(doc.value, id)) {
      kept.push_back(id);
      continue;
    }
    log::info(
        log::gateway_module,
        "finish_interrupted_agent_deletions: the gateway deleted agent {} after the application stopped", id);
    (void)remove_agent_folders(id, "finish_interrupted_agent_deletions");
  }
  if (dropped || kept.size() != ids.size()) write_notes(kept);
}

}  // namespace ulmaro
