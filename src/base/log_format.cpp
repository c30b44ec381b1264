/*
 * Turns a time point into the UTC+8 stamp, the UTC day count and its date, formats one log line
 * with or without terminal colours, and builds the per-module Filter from the directive text. The
 * calendar arithmetic is done by hand on milliseconds since the epoch with floor division, so
 * times before 1970 land on the earlier day. The filter keeps a flat list of directives and picks
 * the longest target covering a module.
 */
#include "base/log_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"

namespace ulmaro::log {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kBeijingOffsetMs = 28'800'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity where C++ division truncates toward zero: floor_div(-1,
  // 86'400'000) is 0 - 1 = -1, so the last millisecond of 1969 falls on day -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t unix_ms(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = floor_div(z, 146097);
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // The internal year starts in March, so January and February (m <= 2) count toward the next
  // calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::optional<Threshold> parse_level(std::string_view s) {
  std::string l = ascii_lower(s);
  if (l == "trace") return Threshold::Trace;
  if (l == "debug") return Threshold::Debug;
  if (l == "info") return Threshold::Info;
  if (l == "warn" || l == "warning") return Threshold::Warn;
  if (l == "error" || l == "err" || l == "critical") return Threshold::Error;
  if (l == "off") return Threshold::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "corvel" covers "corvel" and "corvel::x", not "corvelx".
bool covers(std::string_view target, std::string_view module) {
  if (module.size() < target.size() || module.substr(0, target.size()) != target) return false;
  return module.size() == target.size() || module.substr(target.size(), 2) == "::";
}

}  // namespace

std::string beijing_time(TimePoint t) {
  std::int64_t ms = unix_ms(t) + kBeijingOffsetMs;
  // Shifts by eight hours before splitting into day and time of day, so the date is UTC+8's too:
  // in_day 3'723'456 prints as 01:02:03.456.
  std::int64_t day = floor_div(ms, kMsPerDay);
  std::int64_t in_day = ms - day * kMsPerDay;
  Civil c = civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+08:00", c.y, c.m, c.d, in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

std::int64_t utc_day(TimePoint t) { return floor_div(unix_ms(t), kMsPerDay); }

std::string utc_date(std::int64_t day) {
  Civil c = civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
}

std::string format_line(TimePoint t, Level level, std::string_view module, std::string_view message,
                        bool colour) {
  static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  // Purple, blue, green, yellow, red.
  static constexpr std::string_view colours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  // The level's value indexes both tables; the padded " INFO" and " WARN" keep every level five
  // characters wide.
  auto i = static_cast<std::size_t>(level);
  if (!colour) return fmt::format("{} {} {}: {}\n", beijing_time(t), names[i], module, message);
  return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", beijing_time(t), colours[i],
                     names[i], module, message);
}

Filter Filter::from_directives(std::string_view text, std::vector<std::string>* notices) {
  Filter f;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    // With no comma left, substr takes the whole rest and the loop ends; a trailing or doubled
    // comma yields an empty entry, skipped without a notice.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    bool ok = false;
    if (eq == std::string_view::npos) {
      // A bare level would set the default, which is always WARN.
      ok = parse_level(entry).has_value();
    } else {
      std::string_view target = trim(entry.substr(0, eq));
      auto level = parse_level(trim(entry.substr(eq + 1)));
      if (!target.empty() && level) {
        ok = true;
        if (target != log::root_module) {
          // A later entry for the same target replaces the earlier one; an entry for the root
          // module is accepted but dropped, because the root is pinned below.
          std::erase_if(f.directives_, [&](const Directive& d) { return d.target == target; });
          f.directives_.push_back({std::string(target), *level});
        }
      }
    }
    if (!ok && notices) notices->push_back(fmt::format("ignoring invalid log directive '{}'", entry));
  }
  // Appended last and unconditionally, so every filter holds the root module at INFO whatever the
  // text said.
  f.directives_.push_back({std::string(log::root_module), Threshold::Info});
  return f;
}

Threshold Filter::threshold(std::string_view module) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_)
    if (covers(d.target, module) && (!best || d.target.size() > best->target.size())) best = &d;
  return best ? best->level : default_;
}

Threshold Filter::lowest() const {
  Threshold low = default_;
  for (const auto& d : directives_)
    if (static_cast<int>(d.level) < static_cast<int>(low)) low = d.level;
  return low;
}

bool Filter::passes(Level level, std::string_view module) const {
  // Compares underlying enumerator values, so a level passes when it sits at or above the
  // threshold's position in Trace..Off.
  return static_cast<int>(level) >= static_cast<int>(threshold(module));
}

}  // namespace ulmaro::log
