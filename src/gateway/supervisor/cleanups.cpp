#include "base/log.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

void ensure_single_instance() { log::debug("corvel::gateway::supervisor", "ensure_single_instance: not built yet"); }
void fix_legacy_install_paths() { log::debug("corvel::gateway::supervisor", "fix_legacy_install_paths: not built yet"); }
void ensure_gateway_running(App&) { log::debug("corvel::gateway::supervisor", "ensure_gateway_running: not built yet"); }
void detect_legacy_systemd_unit() { log::debug("corvel::gateway::supervisor", "detect_legacy_systemd_unit: not built yet"); }

}  // namespace ulmaro
