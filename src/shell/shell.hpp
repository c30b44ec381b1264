// The desktop shell: one frameless GTK window whose whole surface is a WebKitGTK view of the stored
// pages, the bridge through which the page calls native commands and hears native events, the
// shell facilities the page may use (window, opener, clipboard, HTTP) and the tray.
// Every GTK and WebKit call happens on the main thread; other threads hand work over through the
// main loop and never wait for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "base/result.hpp"
#include "shell/pages.hpp"

namespace ulmaro::shell {

// The private scheme of the stored pages. The page's local storage is keyed by this origin, so the
// name never changes.
inline constexpr const char* kScheme = "ulmaro";
inline constexpr const char* kEntryUrl = "ulmaro://localhost/index.html";

struct Options {
  const StoredTable* pages = &ulmaro_pages;
  bool tray = true;                  // the application's tray icon and menu
  bool show_window_listener = true;  // the single-instance signal
  bool bridge_task = true;           // the start-up browser-bridge task
  // Test builds only: sees every invocation first and answers it when it returns true.
  std::function<bool(App&, std::string_view name, const json& args, Responder& respond)> intercept;
};

// Where the web view keeps local storage and its caches; fixed so the page's state survives restarts.
std::string website_data_dir();
std::string website_cache_dir();

// Fills the app's shell and event sink with this shell's operations. Call before anything emits.
void wire(App& app);

// Sends GLib's log records (GTK, WebKit) through our log and its filter.
void route_glib_log();

// Initialises the toolkit; an error naming the display it was given when it cannot open it.
Result<void> init_toolkit();

// Creates the window, runs the setup step and the event loop. Ends the process with the code of the
// exit request; never returns.
[[noreturn]] void run_event_loop(App& app, const Options& options);

// Start-up of the application in its fixed order. Returns only on a second start (exit code 0).
void run();

// --- between the shell's own files ---

// Ends the process without destructors (worker threads may still run).
[[noreturn]] void end_process(int code);
// A fatal start-up failure: the crash report, then exit code 101.
[[noreturn]] void panic(std::string_view what);

}  // namespace ulmaro::shell
