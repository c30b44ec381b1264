// Time stamps, the line layout and the level filter.
#include "base/log_format.hpp"

#include <gtest/gtest.h>

using namespace ulmaro::log;
using std::chrono::milliseconds;

namespace {
TimePoint at_ms(std::int64_t ms) { return TimePoint(milliseconds(ms)); }
}  // namespace

TEST(BeijingTime, IsUtcPlusEightWithTruncatedMilliseconds) {
  struct {
    std::int64_t ms;
    const char* stamp;
    const char* utc_date;
  } cases[] = {
      {0, "1970-01-01T08:00:00.000+08:00", "1970-01-01"},
      // 2026-12-12T16:02:03.456Z
      {1797091323456, "2026-12-13T00:02:03.456+08:00", "2026-12-12"},
      // The last millisecond of a UTC day and the first of the next.
      {1797119999999, "2026-12-13T07:59:59.999+08:00", "2026-12-12"},
      {1797120000000, "2026-12-13T08:00:00.000+08:00", "2026-12-13"},
      // Leap day, and a year end in UTC+8 only.
      {1709164800000, "2024-02-29T08:00:00.000+08:00", "2024-02-29"},
      {1735660800000, "2025-01-01T00:00:00.000+08:00", "2024-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beijing_time(at_ms(c.ms)), c.stamp);
    EXPECT_EQ(utc_date(utc_day(at_ms(c.ms))), c.utc_date);
  }
  // Sub-millisecond parts are cut, not rounded.
  EXPECT_EQ(beijing_time(TimePoint(std::chrono::microseconds(999999))), "1970-01-01T08:00:00.999+08:00");
}

TEST(LogLine, LayoutWithAndWithoutColour) {
  TimePoint t = at_ms(1797091323456);
  EXPECT_EQ(format_line(t, Level::Info, "corvel", "Starting Corvel...", false),
            "2026-12-13T00:02:03.456+08:00  INFO corvel: Starting Corvel...\n");
  EXPECT_EQ(format_line(t, Level::Error, "corvel::gateway", "x", false),
            "2026-12-13T00:02:03.456+08:00 ERROR corvel::gateway: x\n");
  EXPECT_EQ(format_line(t, Level::Warn, "m", "", false), "2026-12-13T00:02:03.456+08:00  WARN m: \n");
  EXPECT_EQ(format_line(t, Level::Debug, "m", "x", false), "2026-12-13T00:02:03.456+08:00 DEBUG m: x\n");
  EXPECT_EQ(format_line(t, Level::Warn, "corvel", "m", true),
            "\x1b[2m2026-12-13T00:02:03.456+08:00\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mcorvel:\x1b[0m m\n");
}

TEST(LogFilter, DefaultsAndWhatTheVariableMayChange) {
  struct {
    const char* directives;
    const char* module;
    Threshold want;
  } cases[] = {
      {"", "corvel", Threshold::Info},
      {"", "corvel::gateway::supervisor", Threshold::Info},
      {"", "Gtk", Threshold::Warn},
      {"", "corvelx", Threshold::Warn},
      // A bare level cannot change the default, nor an entry the root module.
      {"debug", "Gtk", Threshold::Warn},
      {"debug", "corvel", Threshold::Info},
      {"trace,corvel=error", "corvel::app", Threshold::Info},
      // Sub-modules of ours and other modules can be changed; the most specific entry wins.
      {"corvel::gateway=debug", "corvel::gateway::configuration", Threshold::Debug},
      {"corvel::gateway=debug", "corvel::gatewayx", Threshold::Info},
      {"corvel::gateway=debug,corvel::gateway::supervisor=error", "corvel::gateway::supervisor",
       Threshold::Error},
      {"GLib-GIO=info", "GLib-GIO", Threshold::Info},
      {"Gtk=off", "Gtk", Threshold::Off},
      {" corvel::sysperm = TRACE ", "corvel::sysperm", Threshold::Trace},
      // Invalid entries are skipped, the rest stays.
      {"=debug,x=loud,corvel::app=debug,,justaword", "corvel::app", Threshold::Debug},
      {"x=debug,x=error", "x", Threshold::Error},
  };
  for (const auto& c : cases) {
    Filter f = Filter::from_directives(c.directives);
    EXPECT_EQ(f.threshold(c.module), c.want) << c.directives << " / " << c.module;
    // "Disabled" is answered from the lowest threshold alone: no module may pass below it.
    EXPECT_LE(static_cast<int>(f.lowest()), static_cast<int>(c.want)) << c.directives;
  }
  EXPECT_EQ(Filter::from_directives("").lowest(), Threshold::Info);
  EXPECT_EQ(Filter::from_directives("Gtk=trace,corvel=error").lowest(), Threshold::Trace);
  EXPECT_EQ(Filter::from_directives("x=debug,x=error").lowest(), Threshold::Info);

  std::vector<std::string> notices;
  Filter::from_directives("=debug,x=loud,ok=info,justaword,a=b=debug", &notices);
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                "ignoring invalid log directive '=debug'", "ignoring invalid log directive 'x=loud'",
                "ignoring invalid log directive 'justaword'", "ignoring invalid log directive 'a=b=debug'"}));
  Filter f = Filter::from_directives("");
  EXPECT_TRUE(f.passes(Level::Info, "corvel::x"));
  EXPECT_FALSE(f.passes(Level::Debug, "corvel::x"));
  EXPECT_FALSE(f.passes(Level::Info, "Gtk"));
  EXPECT_TRUE(f.passes(Level::Warn, "Gtk"));
}
