// The application. The window and the rest of the start-up order join as they are built.
#include <cstdlib>

#include "app/startup.hpp"
#include "base/log.hpp"

int main() {
  if (!ulmaro::start_logging()) return ulmaro::kStartupFailureExit;
  ulmaro::run_startup_cleanups();
  // Lines still queued would be lost at exit; an orderly end writes them.
  ulmaro::log::flush();
  return EXIT_SUCCESS;
}
