// Stopping the gateway for a change it cannot take while it runs, so that the next connect starts it anew.
#include <thread>

#include "base/log.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

bool stop_gateway_for_restart() {
  stop_gateway_process();
  // A gateway that ends cleanly closes its port once its shutdown is done, which takes seconds.
  const auto& s = supervisor_settings();
  for (int i = 0; i < 6 * s.stop_probe_count && gateway_port_accepts(); ++i)
    std::this_thread::sleep_for(s.stop_probe_interval);
  const bool stopped = !gateway_port_accepts();
  if (!stopped) log::warn(log::gateway_module, "stop_gateway_for_restart: the gateway port is still open");
  return stopped;
}

}  // namespace ulmaro
