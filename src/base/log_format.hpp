// What a log line looks like and which lines pass: the UTC+8 time stamp, the line layout with its
// colours, the UTC date of the daily file, and the per-module level filter.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace ulmaro::log {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-12-13T01:02:03.456+08:00": UTC shifted by eight hours, milliseconds truncated. The
// machine's time zone is never consulted.
std::string beijing_time(TimePoint t);

// Days since 1970-01-01 in UTC, and that day as "2026-12-13".
std::int64_t utc_day(TimePoint t);
std::string utc_date(std::int64_t day);

// "<stamp> <LEVEL> <module>: <message>\n"; the level right-aligned in five characters. With
// colour, the stamp and the module are dimmed and the level coloured by severity.
std::string format_line(TimePoint t, Level level, std::string_view module, std::string_view message,
                        bool colour);

// Levels a directive can name; Off lets nothing through.
enum class Threshold { Trace, Debug, Info, Warn, Error, Off };

// Per-module level filter. A line passes when its level reaches the threshold of the most
// specific directive whose target is the module or one of its "::" ancestors.
class Filter {
 public:
  // From the log-filter variable's text ("target=level,level,..."): its directives, then the
  // default WARN (replacing a bare level) and INFO for the root module "corvel" (replacing the
  // variable's entry for exactly that module). Invalid entries are skipped and described in
  // `notices`, one per entry.
  static Filter from_directives(std::string_view text, std::vector<std::string>* notices = nullptr);

  Threshold threshold(std::string_view module) const;
  // The lowest threshold of any module: a level below it passes nowhere.
  Threshold lowest() const;
  bool passes(Level level, std::string_view module) const;

 private:
  struct Directive {
    std::string target;
    Threshold level;
  };
  std::vector<Directive> directives_;
  Threshold default_ = Threshold::Warn;
};

}  // namespace ulmaro::log
