// Levelled logging by module ("corvel::gateway::supervisor", ...). Formatting happens only when the
// module's filter lets the level through.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ulmaro::log {

enum class Level { Trace, Debug, Info, Warn, Error };

bool enabled(Level level, std::string_view module);
void write(Level level, std::string_view module, std::string_view message);

template <class... A>
void at(Level level, std::string_view module, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level, module)) write(level, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Trace, m, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Debug, m, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Info, m, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Warn, m, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Error, m, f, std::forward<A>(a)...); }

}  // namespace ulmaro::log
