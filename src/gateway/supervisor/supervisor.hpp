// Gateway supervision: finding, starting and stopping the gateway, clean-ups and repairs.
#pragma once

namespace ulmaro {

struct App;

// Makes sure the runtime folder's gateway listens on 127.0.0.1:18789, starting it (with the
// configuration fix-ups and the one-time migration) when needed. Blocks the calling thread.
void ensure_gateway_running(App& app);

// Start-up clean-ups; each reports only through log lines.
void ensure_single_instance();
void fix_legacy_install_paths();
void detect_legacy_systemd_unit();

}  // namespace ulmaro
