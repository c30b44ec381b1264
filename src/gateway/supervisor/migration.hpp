// The steps of the per-version migration, exposed for their tests. Callers use
// ensure_openclaw_upgrade (supervisor.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace ulmaro {

// One folder under "agents" of the gateway home that may become an agent entry.
struct AgentFolder {
  std::string name;           // as spelled on disk (valid UTF-8)
  bool has_database = false;  // agent/openclaw-agent.sqlite exists in it
};

// The folders under `agents_dir` in the order the file system lists them: directories (links
// followed) with UTF-8 names; unreadable entries skipped. Empty when the folder cannot be listed.
std::vector<AgentFolder> list_agent_folders(const std::filesystem::path& agents_dir);

// The entries map the gateway expects for these folders ("main" → {} always present): of two
// folders folding to one key the first listed stays, unless only the later one holds a database.
// A "model" member that `stored` (the entries map as stored) holds under the same key is carried
// over, so a per-agent model survives the rebuild.
nlohmann::json rebuild_agent_entries(const std::vector<AgentFolder>& folders,
                                     const std::filesystem::path& home, const nlohmann::json& stored);

// Section A on a parsed openclaw.json of the gateway home `home`: ownership, systemAgent and the
// rebuilt entries ("list" dropped with each replacement). True when the document changed.
bool normalize_agents_section(nlohmann::json& doc, const std::filesystem::path& home);

// Whether the gateway package at `package` declares "consumed_event_id" in its own
// session_pending_inputs table (the "CREATE TABLE" text in its dist/ scripts). Only then are agent
// databases made by an older gateway patched: a gateway whose schema lacks the column refuses a
// database that has it ("column definitions differ") and never becomes ready again.
bool gateway_schema_has_consumed_event_id(const std::filesystem::path& package);

// The one-line program run as `node -e <script> <database>` on every agent database.
extern const char* const kDatabasePatchScript;

// A duration as a decimal number and a unit: "180s", "1.25s", "200ms", "3.5µs".
std::string format_elapsed(std::chrono::nanoseconds d);

}  // namespace ulmaro
