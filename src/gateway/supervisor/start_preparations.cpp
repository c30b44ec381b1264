// The configuration fix-ups and the one-time migration that run right before a gateway start.
// Not built yet: each only notes that it was skipped.
#include "base/log.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

void ensure_exec_full_access() {
  log::debug("corvel::gateway::supervisor", "ensure_exec_full_access: not built yet");
}
void ensure_compaction_defaults() {
  log::debug("corvel::gateway::supervisor", "ensure_compaction_defaults: not built yet");
}
void ensure_openclaw_upgrade(const std::filesystem::path&, const std::filesystem::path&, App&) {
  log::debug("corvel::gateway::supervisor", "ensure_openclaw_upgrade: not built yet");
}

}  // namespace ulmaro
