// The window "main": creation, close-to-tray, reveal, and the exit path.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "app/crash_report.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "commands/app_context.hpp"
#include "shell/internal.hpp"
#include "single_instance/single_instance.hpp"

namespace ulmaro::shell {

namespace {

std::thread::id main_thread_id;

using Task = std::function<void()>;

// Tasks other threads hand to the main loop, oldest first; one idle source runs one. The hand-over
// goes through this lock of ours rather than only through GLib's: the thread sanitizer cannot see
// GLib's own locks, so it took every task (the exit and restart requests) for a race with the
// thread that made it.
struct HandedTasks {
  std::mutex mu;
  std::deque<Task> tasks;
};
HandedTasks& handed_tasks() {
  // Never destroyed: other threads may hand over while the process exits.
  static HandedTasks* h = new HandedTasks;
  return *h;
}

gboolean run_handed_task(gpointer) {
  Task task;
  {
    std::lock_guard lk(handed_tasks().mu);
    if (handed_tasks().tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(handed_tasks().tasks.front());
    handed_tasks().tasks.pop_front();
  }
  task();
  return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  log::info(log::root_module, "on_window_event: CloseRequested 拦截，隐藏到托盘（label={}）",
            app_context::window_label);
  gtk_widget_hide(widget);
  return TRUE;  // refuse the close: the window and its page live on
}

GObjectPtr<GdkPixbuf> icon_pixbuf() {
  auto png = icon_png();
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr))
    return add_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return nullptr;
}

// The window opens at its start size where the work area (the screen less its panels) allows,
// else at the work area's size from its corner, so that the page's window buttons are on screen.
void fit_to_screen(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, app_context::window_width, app_context::window_height};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0)
    area = {0, 0, app_context::window_width, app_context::window_height};
  int width = std::min(app_context::window_width, area.width);
  int height = std::min(app_context::window_height, area.height);
  gtk_window_set_default_size(window, width, height);
  GdkGeometry hints{};
  hints.min_width = std::min(app_context::window_min_width, area.width);
  hints.min_height = std::min(app_context::window_min_height, area.height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (width < app_context::window_width || height < app_context::window_height)
    gtk_window_move(window, area.x, area.y);
}

// The page's background behind the window and the view: what shows until the page's first paint
// (a white window otherwise, for a second or more while WebKit starts its processes).
void paint_page_background(GtkWindow* window, WebKitWebView* view) {
  constexpr unsigned rgb = app_context::window_background;
  const GdkRGBA colour{(rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
  char rule[64];
  std::snprintf(rule, sizeof rule, "window { background-color: #%06X; }", rgb);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The frameless window has no border to resize it by, so the view's outermost pixels act as one:
// there the pointer shows a resize cursor and a press resizes the window instead of reaching the page.
constexpr int kEdgePixels = 4;
constexpr int kCornerPixels = 16;  // on an edge this near a corner, both ways
// Indexed by GdkWindowEdge.
constexpr const char* kEdgeCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                        "e-resize",  "sw-resize", "s-resize",  "se-resize"};
int edge_cursor_shown = -1;  // the edge whose cursor the view shows, -1 for the page's own

std::optional<GdkWindowEdge> resize_edge(GtkWidget* view, double x, double y) {
  GtkWidget* top_level = gtk_widget_get_toplevel(view);
  GdkWindow* gdk = gtk_widget_get_window(top_level);
  constexpr auto fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (!gdk || !gtk_window_get_resizable(GTK_WINDOW(top_level)) || (gdk_window_get_state(gdk) & fixed))
    return std::nullopt;
  int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  bool left = x < kEdgePixels, right = x >= w - kEdgePixels, top = y < kEdgePixels,
       bottom = y >= h - kEdgePixels;
  if (!left && !right && !top && !bottom) return std::nullopt;
  bool west = x < kCornerPixels, east = x >= w - kCornerPixels, north = y < kCornerPixels,
       south = y >= h - kCornerPixels;
  if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

void show_edge_cursor(GtkWidget* view, int edge) {
  if (edge == edge_cursor_shown) return;
  edge_cursor_shown = edge;
  GdkWindow* gdk = gtk_widget_get_window(view);
  if (!gdk) return;
  // Back on the page the cursor is the window's default until the page sets its own again.
  GObjectPtr<GdkCursor> cursor(
      edge < 0 ? nullptr : gdk_cursor_new_from_name(gtk_widget_get_display(view), kEdgeCursors[edge]));
  gdk_window_set_cursor(gdk, cursor.get());
}

gboolean on_edge_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
  // With a button held the page keeps its events (a selection dragged to the edge).
  constexpr auto buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
  auto edge = (event->state & buttons) ? std::nullopt : resize_edge(view, event->x, event->y);
  show_edge_cursor(view, edge ? int(*edge) : -1);
  return edge ? TRUE : FALSE;
}

gboolean on_edge_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  auto edge = resize_edge(view, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(view)), *edge, int(event->button),
                               int(event->x_root), int(event->y_root), event->time);
  return TRUE;
}

gboolean on_edge_leave(GtkWidget* view, GdkEventCrossing*, gpointer) {
  show_edge_cursor(view, -1);
  return FALSE;
}

void add_resize_edge(WebKitWebView* view) {
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_edge_motion), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_edge_press), nullptr);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_edge_leave), nullptr);
}

// A click that opens a dialog often comes before the view's tooltip for the control under the pointer
// arrives from the web process; shown then, it would stand over the dialog until the pointer moved.
// So after a press no tooltip shows until the pointer has moved a few pixels.
struct TooltipHold {
  bool held = false;
  double x = 0, y = 0;
};
TooltipHold tooltip_hold;
constexpr double kTooltipMovePixels = 3;

gboolean on_tooltip_press(GtkWidget*, GdkEventButton* event, gpointer) {
  tooltip_hold = {true, event->x_root, event->y_root};
  return FALSE;
}

gboolean on_tooltip_motion(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (tooltip_hold.held && (std::abs(event->x_root - tooltip_hold.x) > kTooltipMovePixels ||
                            std::abs(event->y_root - tooltip_hold.y) > kTooltipMovePixels))
    tooltip_hold.held = false;
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (!tooltip_hold.held) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

void hold_tooltips_after_press(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_tooltip_press), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_tooltip_motion), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}  // namespace

void mark_descriptors_cloexec() {
  // Libraries open a few descriptors without O_CLOEXEC (random sources, pipes) and some arrive
  // inherited; none of them may leak into a child that outlives us.
  GDirPtr dir(g_dir_open("/proc/self/fd", 0, nullptr));
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir.get())) {
    int fd = std::atoi(name);
    if (fd <= 2) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

State& state() {
  static State s;
  return s;
}

void on_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_id) return fn();
  // Always queued from other threads: the main loop runs it, never the caller.
  {
    std::lock_guard lk(handed_tasks().mu);
    handed_tasks().tasks.push_back(std::move(fn));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_handed_task, nullptr, nullptr);
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void panic(std::string_view what) { ulmaro::panic(what); }

namespace {

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    if (fields[i].length >= 0 || !fields[i].value) continue;  // both are C strings
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  log::write_glib(domain, level, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  static bool done = false;
  if (!done) g_log_set_writer_func(glib_writer, nullptr, nullptr);  // may be set once per process
  done = true;
}

GtkWindow* create_main_window() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(app_context::window_title);
  gtk_window_set_title(window, title.c_str());
  fit_to_screen(window);
  gtk_window_set_decorated(window, app_context::window_decorations);
  if (auto icon = icon_pixbuf()) {
    gtk_window_set_icon(window, icon.get());
    gtk_window_set_default_icon(icon.get());
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  state().view = create_web_view();
  paint_page_background(window, state().view);
  add_resize_edge(state().view);
  hold_tooltips_after_press(state().view);
  watch_file_drops(state().view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state().view));
  webkit_web_view_load_uri(state().view, kEntryUrl);
  gtk_widget_show_all(GTK_WIDGET(window));
  return window;
}

void reveal_main_window() {
  GtkWindow* window = state().window;
  if (!window) {
    log::warn(log::root_module, "reveal_main_window: 找不到 main 窗口");
    return;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Window managers refuse focus to a request without a time stamp.
  gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(window, time);
  log::info(log::root_module, "reveal_main_window: 主窗口已亮出");
}

void request_exit(int code, bool restart, std::string program) {
  on_main([code, restart, program = std::move(program)] {
    state().exit_code = code;
    state().restart = restart;
    state().restart_program = program;
    gtk_main_quit();
  });
}

void wire(App& app) {
  main_thread_id = std::this_thread::get_id();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) state().exe_path.assign(exe, size_t(n));
  app.shell.exit = [](int code) { request_exit(code, false); };
  app.shell.restart = [] { request_exit(0, true); };
  app.shell.restart_as = [](const std::string& program) { request_exit(0, true, program); };
  app.shell.window = [](WindowOp op) -> Result<void> {
    on_main([op] {
      GtkWindow* window = state().window;
      if (op == WindowOp::Reveal) return reveal_main_window();
      if (!window) return;
      if (op == WindowOp::Close) gtk_window_close(window);  // becomes a hide through delete-event
      if (op == WindowOp::Hide) gtk_widget_hide(GTK_WIDGET(window));
    });
    return {};
  };
  wire_events(app);
}

void run_setup_step(App& app, const Options& options) {
  if (options.tray) {
    if (auto r = build_tray(); !r) panic("setup failed: " + r.error());
  }
  if (options.show_window_listener) {
    auto reveal = [&app] {
      if (app.shell.window) (void)app.shell.window(WindowOp::Reveal);
    };
    if (auto r = single_instance::spawn_show_window_listener(reveal); !r) panic("setup failed: " + r.error());
  }
  if (options.bridge_task) {
    invoke(app, "ensure_corvel_chrome_bridge", json::object(), [](Answer a) {
      if (!a) log::warn(log::root_module, "启动时 ensure 桥失败（不致命）: {}", a.error());
    });
  }
}

Result<void> init_toolkit() {
  g_set_prgname(std::string(app_context::product_name).c_str());
  g_set_application_name(std::string(app_context::window_title).c_str());
  if (gtk_init_check(nullptr, nullptr)) return {};
  // GTK gives no reason; the display it was pointed at tells an unset one from one that could not be opened.
  // Appended piece by piece: `"=" + temporary` trips GCC 12's -Wrestrict false positive at -O3.
  auto named = [](const char* var) {
    const char* v = std::getenv(var);
    std::string out(var);
    if (v && *v) {
      out += '=';
      out += v;
    } else {
      out += " unset";
    }
    return out;
  };
  return error("cannot open a display (" + named("DISPLAY") + ", " + named("WAYLAND_DISPLAY") + ")");
}

void run_event_loop(App& app, const Options& options) {
  state().app = &app;
  state().options = options;
  state().window = create_main_window();

  // The setup step: tray, show-window listener, the start-up bridge task. A failure is fatal. It
  // runs once the loop has shown the window: none of it is needed for the first screen.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer) -> gboolean {
        run_setup_step(*state().app, state().options);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);

  mark_descriptors_cloexec();
  // WebKit keeps opening files without close-on-exec for the life of the process (its memory
  // monitor reads /proc and cgroup files when memory runs short), so the sweep repeats.
  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        mark_descriptors_cloexec();
        return G_SOURCE_CONTINUE;
      },
      nullptr);

  gtk_main();
  run_exit_cleanups();

  std::string& successor = state().restart_program.empty() ? state().exe_path : state().restart_program;
  if (state().restart && !successor.empty()) {
    std::fflush(stdout);
    // The lock descriptor is close-on-exec, so the new image can take the lock again.
    char* argv[] = {successor.data(), nullptr};
    ::execv(successor.c_str(), argv);
    log::error(log::root_module, "restart failed: {}", std::strerror(errno));
    end_process(0);
  }
  end_process(state().exit_code);
}

}  // namespace ulmaro::shell
