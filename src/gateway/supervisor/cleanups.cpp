#include "base/log.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

void fix_legacy_install_paths() {
  log::debug("corvel::gateway::supervisor", "fix_legacy_install_paths: not built yet");
}
void detect_legacy_systemd_unit() {
  log::debug("corvel::gateway::supervisor", "detect_legacy_systemd_unit: not built yet");
}

}  // namespace ulmaro
