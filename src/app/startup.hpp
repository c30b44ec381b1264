// Start-up steps that need no window, shared by the application and the headless driver.
#pragma once

#include <memory>

#include "app/app.hpp"

namespace ulmaro {

// Stops stray copies and gateways, rewrites old install paths, re-links the bridge's module
// folder and notes a leftover system service. Kills processes: never run it in tests outside a
// private pid namespace.
void run_startup_cleanups();

// A fresh application state with the shared gateway handle; the shell and the sink are the
// caller's to fill.
std::unique_ptr<App> make_app();

}  // namespace ulmaro
