// The crash report on standard error and in panic.log.
#include "app/crash_report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

TEST(CrashReport, PanicWritesReportAndAppendsToPanicLog) {
  TempDir t;
  // The earlier line must survive: the report is appended to panic.log, not written over it.
  write_text(t / "panic.log", "earlier\n");
  // The report runs in a child process that exits with code 101; standard error must show the
  // location, the message with its line feed kept, then a backtrace.
  EXPECT_EXIT(
      {
        install_crash_report(t.path);
        panic("boom\nsecond line");
      },
      ::testing::ExitedWithCode(101),
      "PANIC: panicked at .*crash_report_test.cpp:[0-9]+:[0-9]+:\nboom\nsecond line Backtrace: \n +0: ");
  std::string log = read_text(t / "panic.log");
  // Nine characters: the kept line and the bracket that opens the time stamp.
  ASSERT_EQ(log.substr(0, 9), "earlier\n[");
  // "[YYYY-MM-DD HH:MM:SS] PANIC: panicked at ..." with the message's own line feeds kept.
  EXPECT_EQ(log.substr(28, 20), "] PANIC: panicked at");
  EXPECT_NE(log.find("boom\nsecond line Backtrace: "), std::string::npos);
}

TEST(CrashReport, EscapedExceptionAndFatalSignalAreReported) {
  TempDir t;
  EXPECT_EXIT(
      {
        install_crash_report(t.path);
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      ::testing::ExitedWithCode(101), "PANIC: .*worker failed Backtrace: ");
  // A second child raises SIGSEGV; it must still die by that signal, with the report naming it on
  // standard error.
  EXPECT_EXIT(
      {
        install_crash_report(t.path);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "PANIC: .*fatal signal 11 \\(SIGSEGV\\) Backtrace: ");
  // Both children appended to the same panic.log.
  std::string log = read_text(t / "panic.log");
  EXPECT_NE(log.find("worker failed"), std::string::npos);
  EXPECT_NE(log.find("(SIGSEGV) Backtrace: "), std::string::npos);
}

TEST(CrashReport, MissingLogDirectoryLeavesStandardErrorOnly) {
  TempDir t;
  EXPECT_EXIT(
      {
        install_crash_report(t / "absent");
        panic("x");
      },
      ::testing::ExitedWithCode(101), "PANIC: ");
  // The report does not create the missing directory.
  EXPECT_FALSE(std::filesystem::exists(t / "absent"));
}
