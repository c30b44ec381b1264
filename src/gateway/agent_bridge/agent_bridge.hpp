// Agents, their workspace files and skills, and the browser-extension bridge.
#pragma once

namespace ulmaro {

// Rebuilds the installed extension package's dangling "node_modules" link; only logs on failure.
void fix_chrome_node_modules_link();

}  // namespace ulmaro
