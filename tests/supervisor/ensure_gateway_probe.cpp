// Calls ensure_gateway_running once, as a connect does, for tests that run inside a private
// namespace; prints every event as one JSON line {"event","payload"} on standard output. Holds a descriptor
// without close-on-exec, as an application lock file might be, so the tests can see that the gateway never
// inherits it. ENSURE_GATEWAY_PROBE_DOCTOR_LIMIT (seconds) sets the doctor's time limit, so a test of the
// limit itself need not wait out the application's own (checked where the migration's settings are).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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
  if (const char* limit = std::getenv("ENSURE_GATEWAY_PROBE_DOCTOR_LIMIT"))
    ulmaro::supervisor_settings().doctor_time_limit = std::chrono::seconds(std::stoi(limit));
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
