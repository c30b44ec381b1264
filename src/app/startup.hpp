// Start-up steps that need no window, shared by the application and the headless driver.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/app.hpp"
#include "base/result.hpp"

namespace ulmaro {

// Exit code of a start-up that failed on the main thread (log file, context, panic).
inline constexpr int kStartupFailureExit = 101;

// Step 2: "logs" in the configuration directory, created with its parents (a failure is ignored
// here; opening the file retries it).
std::filesystem::path create_log_dir();

// Step 3: opens today's "corvel.log.<UTC date>" in the directory and starts its writer thread.
// The error is the system's text.
Result<void> open_log_file(const std::filesystem::path& log_dir);

// Step 4 is install_crash_report(log_dir) (app/crash_report.hpp).

// Step 5: the log subscriber: the console copy (standard output for the application, standard
// error for the driver) and the file opened in step 3, with the filter from the environment.
void install_log_subscriber(std::FILE* console = stdout);

// Steps 2 to 6 in order, ending with INFO "Starting Corvel...". False after the reason was printed
// on standard error: the caller ends with kStartupFailureExit.
bool start_logging();

// Stops stray copies and gateways, rewrites old install paths, re-links the bridge's module
// folder and notes a leftover system service. Kills processes: never run it in tests outside a
// private pid namespace.
void run_startup_cleanups();

// A fresh application state with the shared gateway handle; the shell and the sink are the
// caller's to fill.
std::unique_ptr<App> make_app();

}  // namespace ulmaro
