#include "base/log.hpp"

#include <cstdio>
#include <mutex>

namespace ulmaro::log {

// Until the logging set-up runs, our own modules log INFO and everything else WARN, to stderr.
bool enabled(Level level, std::string_view module) {
  bool own = module == "corvel" || module.substr(0, 8) == "corvel::";
  return level >= (own ? Level::Info : Level::Warn);
}

void write(Level level, std::string_view module, std::string_view message) {
  static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::fprintf(stderr, "%5s %.*s: %.*s\n", names[static_cast<int>(level)], int(module.size()),
               module.data(), int(message.size()), message.data());
}

}  // namespace ulmaro::log
