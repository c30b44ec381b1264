// Levelled logging by module ("corvel", "corvel::gateway", ...). Formatting happens only when the
// module's filter lets the level through. Outside libraries (GLib's writer in the shell) log through
// the same write() with their own domain as the module, so the same filter applies to them.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ulmaro::log {

// The module column holds the root module or the root with one named sub-module, nothing finer:
// every subsystem logs under exactly one of these (the gateway's rooms share "corvel::gateway").
inline constexpr std::string_view root_module = "corvel";
inline constexpr std::string_view gateway_module = "corvel::gateway";
inline constexpr std::string_view sysperm_module = "corvel::sysperm";
inline constexpr std::string_view single_instance_module = "corvel::single_instance";

enum class Level { Trace, Debug, Info, Warn, Error };

bool enabled(Level level, std::string_view module);
void write(Level level, std::string_view module, std::string_view message);

template <class... A>
void at(Level level, std::string_view module, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level, module)) write(level, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view m, fmt::format_string<A...> f, A&&... a) {
  at(Level::Trace, m, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view m, fmt::format_string<A...> f, A&&... a) {
  at(Level::Debug, m, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view m, fmt::format_string<A...> f, A&&... a) {
  at(Level::Info, m, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view m, fmt::format_string<A...> f, A&&... a) {
  at(Level::Warn, m, f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view m, fmt::format_string<A...> f, A&&... a) {
  at(Level::Error, m, f, std::forward<A>(a)...);
}

// A GLib log record (its domain and GLogLevelFlags bits), for the shell's GLib log writer: the same
// filter and outputs as our own lines, the domain as the module ("glib" when it has none).
void write_glib(std::string_view domain, int glib_level_flags, std::string_view message);

// ---- Set-up (start-up, the driver and tests) ----

class DailyLogFile;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Outputs {
  std::FILE* console = stdout;         // the synchronous copy (the driver uses stderr)
  std::shared_ptr<DailyLogFile> file;  // null: console only
  Clock clock;                         // empty: the system clock
};

// Installs the process-wide log: the filter from SPDLOG_LEVEL (invalid entries noted on stderr),
// colours unless NO_COLOR is non-empty, both outputs. Lines logged before the first install are
// kept (up to a few hundred) and written then; a later install replaces the outputs (tests).
void install(Outputs outputs);

// Waits (at most `max`) until the file writer has written every queued line.
bool flush(std::chrono::milliseconds max = std::chrono::seconds(2));

}  // namespace ulmaro::log
