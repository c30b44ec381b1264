// The two outputs: the daily UTC file with its bounded queue, the console copy, colours.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "base/log.hpp"
#include "base/log_file.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

// Builds a time point from milliseconds since the clock's epoch, so tests can pin both `open` and
// the logger's clock to exact instants.
log::TimePoint at_ms(std::int64_t ms) { return log::TimePoint(milliseconds(ms)); }

// Adding one millisecond crosses midnight UTC, which is 08:00 on the 13th at +08:00.
constexpr std::int64_t kLastMsOfDec12 = 1797119999999;  // 2026-12-12T23:59:59.999Z

// A console stand-in the test can read back.
struct Capture {
  // The logger writes its console copy into this temporary stream, and `text` reads it back.
  std::FILE* f = std::tmpfile();
  ~Capture() { std::fclose(f); }
  std::string text() {
    // Flushing first makes buffered log writes visible; rewinding then reads the stream from its
    // start.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    return s;
  }
};

// Every log line ends in '\n', so this counts lines.
int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(DailyLogFile, MidnightUtcStartsTheNextDaysFile) {
  TempDir t;
  // Starting five seconds before midnight makes `open` pick the Dec 12 file. The clock lambda
  // reads this variable by reference, so each later assignment moves the logger's time.
  std::atomic<std::int64_t> now{kLastMsOfDec12 - 5000};
  auto file = std::make_shared<log::DailyLogFile>(t / "logs");  // missing directory: open creates it
  ASSERT_TRUE(file->open(at_ms(now)));
  file->start();
  Capture console;
  // NO_COLOR=1 keeps escape codes out of the exact texts compared below.
  ScopedEnv nc("NO_COLOR", "1");
  log::install({.console = console.f, .file = file, .clock = [&] { return at_ms(now); }});

  now = kLastMsOfDec12;
  log::info("corvel", "last of the day");
  now = kLastMsOfDec12 + 1;
  log::info("corvel", "first of the next");
  // Waits up to ten seconds for the file writer to drain its queue before the files are read.
  ASSERT_TRUE(log::flush(std::chrono::seconds(10)));

  // Files are named by UTC date while lines show +08:00. So 23:59:59.999Z lands in the Dec 12 file
  // even though its text says the 13th.
  EXPECT_EQ(read_text(t / "logs/corvel.log.2026-12-12"),
            "2026-12-13T07:59:59.999+08:00  INFO corvel: last of the day\n");
  EXPECT_EQ(read_text(t / "logs/corvel.log.2026-12-13"),
            "2026-12-13T08:00:00.000+08:00  INFO corvel: first of the next\n");
  EXPECT_EQ(count_lines(console.text()), 2);
}

TEST(DailyLogFile, FullQueueDropsFileLinesButNotConsoleLines) {
  TempDir t;
  auto file = std::make_shared<log::DailyLogFile>(t.path, 3);
  ASSERT_TRUE(file->open(at_ms(kLastMsOfDec12)));
  Capture console;
  ScopedEnv nc("NO_COLOR", "1");
  log::install({.console = console.f, .file = file, .clock = [] { return at_ms(kLastMsOfDec12); }});
  // The writer is not started yet, so the queue fills.
  for (int i = 0; i < 5; ++i) log::warn("corvel::test", "line {}", i);
  // Starting the writer only after the five writes is what lets the queue overflow.
  file->start();
  ASSERT_TRUE(log::flush(std::chrono::seconds(10)));
  std::string written = read_text(t / "corvel.log.2026-12-12");
  EXPECT_EQ(count_lines(written), 3);
  EXPECT_NE(written.find("line 2"), std::string::npos);
  EXPECT_EQ(written.find("line 3"), std::string::npos);
  // The console still gets all five lines; only the file copy is dropped.
  EXPECT_EQ(count_lines(console.text()), 5);
}

TEST(DailyLogFile, OpenFailsWhenTheDirectoryCannotExist) {
  TempDir t;
  // A regular file sits where a parent directory is needed, so creating the log directory has to
  // fail.
  write_text(t / "file", "x");
  log::DailyLogFile file(t / "file/logs");
  auto r = file.open(at_ms(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(LogOutputs, ColoursOnBothUnlessNoColorIsNonEmpty) {
  // Three cases: "1" disables colour, while an empty value and an unset variable (nullptr) both
  // keep it.
  for (const char* no_color : {"1", "", static_cast<const char*>(nullptr)}) {
    TempDir t;
    auto file = std::make_shared<log::DailyLogFile>(t.path);
    ASSERT_TRUE(file->open(at_ms(0)));
    file->start();
    Capture console;
    ScopedEnv nc("NO_COLOR", no_color);
    log::install({.console = console.f, .file = file, .clock = [] { return at_ms(0); }});
    log::error("corvel", "x");
    ASSERT_TRUE(log::flush(std::chrono::seconds(10)));
    bool want_colour = !(no_color && *no_color);
    // The clock at 0 ms selects the 1970-01-01 file.
    std::string f = read_text(t / "corvel.log.1970-01-01");
    EXPECT_EQ(console.text().find('\x1b') != std::string::npos, want_colour)
        << (no_color ? no_color : "(unset)");
    EXPECT_EQ(f.find('\x1b') != std::string::npos, want_colour);
    EXPECT_EQ(count_lines(f), 1);
  }
}

// Per these expectations, the bare "debug" and "corvel=trace" entries leave the root at INFO and
// other targets at WARN. Only corvel::gateway=debug lowers a level and Gtk=error raises one, so
// three lines show.
TEST(LogOutputs, FilterComesFromSpdlogLevel) {
  Capture console;
  ScopedEnv nc("NO_COLOR", "1");
  ScopedEnv lv("SPDLOG_LEVEL", "debug,corvel::gateway=debug,corvel=trace,Gtk=error");
  // With no file, output is console only. No flush precedes the read, so console lines are
  // expected to be written during each call.
  log::install({.console = console.f, .file = nullptr, .clock = [] { return at_ms(0); }});
  log::debug(log::gateway_module, "shown");
  log::debug(log::root_module, "hidden: the root stays at INFO");
  log::info(log::root_module, "shown");
  log::info("other", "hidden: the default stays WARN");
  log::warn("Gtk", "hidden: Gtk raised to ERROR");
  log::warn("other", "shown");
  std::string out = console.text();
  EXPECT_EQ(count_lines(out), 3) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

TEST(LogOutputs, GlibRecordsPassTheSameFilter) {
  Capture console;
  ScopedEnv nc("NO_COLOR", "1");
  ScopedEnv lv("SPDLOG_LEVEL", "Gtk=info");
  log::install({.console = console.f, .file = nullptr, .clock = [] { return at_ms(0); }});
  // GLib level bits: 1<<6 is INFO, 1<<5 MESSAGE (read as INFO and filtered at WARN), 1<<3 CRITICAL
  // (shown as ERROR), 1<<7 DEBUG. An empty domain prints as "glib".
  log::write_glib("Gtk", 1 << 6, "gtk info shown");
  log::write_glib("GLib-GIO", 1 << 5, "hidden: message is INFO, default WARN");
  log::write_glib("", 1 << 3, "critical shown");
  log::write_glib("Gtk", 1 << 7, "hidden: debug");
  EXPECT_EQ(console.text(),
            "1970-01-01T08:00:00.000+08:00  INFO Gtk: gtk info shown\n"
            "1970-01-01T08:00:00.000+08:00 ERROR glib: critical shown\n");
}
