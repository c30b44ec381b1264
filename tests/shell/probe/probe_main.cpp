// A test build of the shell: the real window, web view and bridge, serving the test page under
// tests/shell/page instead of the application's pages, without tray, lock or start-up clean-ups.
// It adds two test-only commands that emit events so the page can check their delivery. With
// ULMARO_PROBE_RESTART_AS set it asks, from a worker as the installer does, to be replaced by that
// program once the window runs. probe_drag {uris} drags those URIs from a second window of its own
// onto the web view with the X test extension's pointer, as a file manager's drag arrives.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "shell/shell.hpp"

using namespace ulmaro;

namespace {

// A real drag: a source window below the main one, the pointer pressed on it, moved in steps onto
// the web view and released there. Each step waits for the X server and GTK to catch up.
void synthetic_drag(std::vector<std::string> uris) {
  static std::vector<std::string> offered;
  offered = std::move(uris);
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  gtk_window_move(GTK_WINDOW(source), 0, 700);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  static GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(
      box, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        std::vector<gchar*> list;
        for (auto& u : offered) list.push_back(u.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      }),
      nullptr);
  gtk_widget_show_all(source);

  struct Step {
    int x, y, button;  // button: 0 move only, 1 press, -1 release
  };
  static std::vector<Step> steps;
  steps = {{60, 760, 0},  {60, 760, 1},  {70, 750, 0},  {80, 730, 0},  {100, 690, 0}, {200, 500, 0},
           {400, 350, 0}, {500, 300, 0}, {510, 300, 0}, {520, 300, 0}, {520, 300, -1}};
  static size_t next = 0;
  next = 0;
  g_timeout_add(
      150,
      [](gpointer) -> gboolean {
        if (next == 0) {
          // Wait until the source window is on screen.
          static int waited = 0;
          if (++waited < 5) return G_SOURCE_CONTINUE;
        }
        if (next >= steps.size()) return G_SOURCE_REMOVE;
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        const Step& s = steps[next++];
        XTestFakeMotionEvent(x, -1, s.x, s.y, CurrentTime);
        if (s.button != 0) XTestFakeButtonEvent(x, 1, s.button > 0, CurrentTime);
        XFlush(x);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace

int main() {
  App* app = make_app().release();
  shell::wire(*app);
  if (auto toolkit = shell::init_toolkit(); !toolkit) {
    std::fprintf(stderr, "probe: %s\n", toolkit.error().c_str());
    return 3;
  }
  shell::Options options;
  options.tray = false;
  options.show_window_listener = false;
  options.bridge_task = false;
  // probe_emit {events: [{name, payload}]}: emits them in order, then answers. probe_emit_async does
  // the same from a worker thread.
  options.intercept = [](App& app, std::string_view name, const json& args, Responder& respond) {
    if (name == "probe_drag") {
      std::vector<std::string> uris;
      for (const auto& u : args.value("uris", json::array())) uris.push_back(u.get<std::string>());
      synthetic_drag(std::move(uris));
      respond(json(true));
      return true;
    }
    // probe_answer_later {ms, text}: answers the text from a worker after that many milliseconds.
    if (name == "probe_answer_later") {
      app.tasks.post([ms = args.value("ms", 0), text = args.value("text", ""), respond = std::move(respond)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        respond(json(text));
      });
      return true;
    }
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
