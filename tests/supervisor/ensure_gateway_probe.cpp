// Calls ensure_gateway_running once, as a connect does, for tests that run inside a private
// namespace; prints every event as one JSON line {"event","payload"} on standard output. Holds a descriptor
// without close-on-exec, as an application lock file might be, so the tests can see that the gateway never
// inherits it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.hpp"
#include "base/log.hpp"
#include "gateway/supervisor/supervisor.hpp"

int main() {
  ulmaro::log::install({.console = stderr});
  const char* home = std::getenv("HOME");
  int held = ::open((std::string(home ? home : "/tmp") + "/probe-held.lock").c_str(), O_RDWR | O_CREAT, 0600);
  auto app = ulmaro::make_app();
  app->events.emit = [](std::string_view name, const nlohmann::json& payload) {
    auto line = nlohmann::json{{"event", std::string(name)}, {"payload", payload}}.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  ulmaro::ensure_gateway_running(app->events);
  if (held >= 0) ::close(held);
  ulmaro::log::flush();
  return 0;
}
