#include "app/startup.hpp"

#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

void run_startup_cleanups() {
  ensure_single_instance();
  fix_legacy_install_paths();
  fix_chrome_node_modules_link();
  detect_legacy_systemd_unit();
}

std::unique_ptr<App> make_app() {
  auto app = std::make_unique<App>();
  app->client = std::make_shared<GatewayClient>();
  return app;
}

}  // namespace ulmaro
