// The application: everything happens in run(), which returns only on a second start.
#include "shell/shell.hpp"

int main() {
  ulmaro::shell::run();
  return 0;
}
