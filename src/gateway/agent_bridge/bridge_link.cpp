#include "base/log.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"

namespace ulmaro {

void fix_chrome_node_modules_link() { log::debug("corvel::gateway::agent_bridge", "fix_chrome_node_modules_link: not built yet"); }

}  // namespace ulmaro
