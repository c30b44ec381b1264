// Start-up steps that need no window, shared by the application and the headless driver.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "commands/context.hpp"

namespace ulmaro {

// Exit code of a start-up that failed on the main thread (log file, context, panic).
inline constexpr int kStartupFailureExit = 101;

// "logs" in the configuration directory, created with its parents. A failure is ignored here:
// only a log file that cannot be opened ends the start-up, and opening retries the directory.
std::filesystem::path create_log_dir();

// Opens today's "corvel.log.<UTC date>" in the directory and starts its writer thread, so that no
// line logged from here on has to wait for the disk. The error is the system's text.
Result<void> open_log_file(const std::filesystem::path& log_dir);

// Between opening the file and installing the subscriber comes install_crash_report(log_dir)
// (app/crash_report.hpp): a panic while the log is being set up still leaves its report.

// The log subscriber: the console copy (standard output for the application, standard error for
// the driver, whose standard output carries only JSON lines) and the file opened above, with the
// filter from the environment.
void install_log_subscriber(std::FILE* console = stdout);

// The whole logging set-up in that order, ending with INFO "Starting Corvel...". False after the
// reason was printed on standard error: the caller ends with kStartupFailureExit.
bool start_logging();

// Stops stray copies and gateways, rewrites old install paths, re-links the bridge's module
// folder and notes a leftover system service. Kills processes: never run it in tests outside a
// private pid namespace.
void run_startup_cleanups();

// Ends the gateway's command-line children this process started and still waits for (a doctor
// that is still running, a command-line call); the gateway itself keeps running. For every way the
// process ends on its own, a restart included.
void run_exit_cleanups();

// A fresh application state with the shared gateway handle and the elevation step; the shell and
// the event sink are the caller's to fill.
std::unique_ptr<App> make_app();

}  // namespace ulmaro
