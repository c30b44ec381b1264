// The application. The window and the rest of the start-up order join as they are built.
#include <cstdlib>

#include "app/startup.hpp"

int main() {
  ulmaro::run_startup_cleanups();
  return EXIT_SUCCESS;
}
