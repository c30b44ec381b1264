// A test build of the shell: the real window, web view and bridge, serving the test page under
// tests/shell/page instead of the application's pages, without tray, lock or start-up clean-ups.
// It adds two test-only commands that emit events so the page can check their delivery. With
// ULMARO_PROBE_RESTART_AS set it asks, from a worker as the installer does, to be replaced by that
// program once the window runs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "shell/shell.hpp"

using namespace ulmaro;

int main() {
  App* app = make_app().release();
  shell::wire(*app);
  if (!shell::init_toolkit()) {
    std::fprintf(stderr, "probe: no display\n");
    return 3;
  }
  shell::Options options;
  options.tray = false;
  options.show_window_listener = false;
  options.bridge_task = false;
  // probe_emit {events: [{name, payload}]}: emits them in order, then answers. probe_emit_async does
  // the same from a worker thread.
  options.intercept = [](App& app, std::string_view name, const json& args, Responder& respond) {
    if (name != "probe_emit" && name != "probe_emit_async") return false;
    auto work = [&app, events = args.value("events", json::array()), respond = std::move(respond)] {
      for (const auto& e : events) app.events.event(e.value("name", ""), e.value("payload", json()));
      respond(json(events.size()));
    };
    if (name == "probe_emit")
      work();
    else
      app.tasks.post(std::move(work));
    return true;
  };
  if (const char* successor = std::getenv("ULMARO_PROBE_RESTART_AS")) {
    std::fprintf(stderr, "PROBE-PID %d\n", static_cast<int>(::getpid()));
    app->tasks.post([app, program = std::string(successor)] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      app->shell.restart_as(program);
    });
  }
  shell::run_event_loop(*app, options);
}
