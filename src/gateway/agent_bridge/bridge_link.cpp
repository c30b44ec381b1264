#include "base/log.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"

namespace ulmaro {

void fix_chrome_node_modules_link() { log::debug(log::gateway_module, "fix_chrome_node_modules_link: not built yet"); }

}  // namespace ulmaro
