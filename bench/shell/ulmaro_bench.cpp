// The shell as the application builds it (window, web view, private scheme with Brotli-stored
// pages, bridge, command table, logging), serving the benchmark page. No tray, instance lock or
// start-up clean-ups: those are not part of the window stack being measured.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.hpp"
#include "recorder.hpp"
#include "shell/shell.hpp"

using namespace ulmaro;

namespace {

bench::Recorder recorder;
App* the_app = nullptr;

// bench-shell writes a line on our standard input when the page should start its calls.
gboolean on_go(gint fd, GIOCondition, gpointer) {
  char buf[64];
  if (::read(fd, buf, sizeof buf) <= 0) return G_SOURCE_REMOVE;
  the_app->events.event("bench:go", json{{"calls", bench::env_int("BENCH_CALLS", 10000)},
                                         {"warmup", bench::env_int("BENCH_WARMUP", 500)}});
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  if (!start_logging()) return kStartupFailureExit;
  shell::route_glib_log();
  the_app = make_app().release();
  shell::wire(*the_app);
  if (!shell::init_toolkit()) {
    std::fprintf(stderr, "bench: no display\n");
    return 3;
  }
  g_unix_fd_add(0, G_IO_IN, on_go, nullptr);
  shell::Options options;
  options.tray = false;
  options.show_window_listener = false;
  options.bridge_task = false;
  // Notes each real call's arrival and lets it through to the command table; answers the page's
  // marks itself.
  options.intercept = [](App& app, std::string_view name, const json& args, Responder& respond) {
    if (name != "bench_mark") {
      recorder.call();
      return false;
    }
    bool over = recorder.mark(args.value("what", ""), args.value("detail", ""));
    respond(json(nullptr));
    if (over) app.shell.exit(0);
    return true;
  };
  shell::run_event_loop(*the_app, options);
}
