// Gateway supervision: finding, starting and stopping the gateway, clean-ups and repairs.
#pragma once

namespace ulmaro {

// Start-up clean-ups; each reports only through log lines.
void ensure_single_instance();
void fix_legacy_install_paths();
void detect_legacy_systemd_unit();

}  // namespace ulmaro
