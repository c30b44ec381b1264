// Files dragged onto the window from outside reach the page as one event, "window:file-drop", with
// {type: "enter" | "over" | "leave" | "drop", paths}: the composer reads the dropped files by path.
// The web view never sees such a drag, so it never navigates to a dropped file; drags that start
// inside the page stay the web view's own.
#include <string>
#include <vector>

#include "base/log.hpp"
#include "shell/internal.hpp"

namespace ulmaro::shell {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// The drag this shell took from the web view, if any; its drop asks for the data once.
struct DropState {
  GdkDragContext* taken = nullptr;
  bool entered = false;
  bool awaiting_data = false;
};

DropState& drops() {
  static DropState s;
  return s;
}

void emit(std::string_view type, std::vector<std::string> paths = {}) {
  if (App* app = state().app)
    app->events.event(kFileDropEvent, json{{"type", type}, {"paths", std::move(paths)}});
}

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // A drag that started in the page (a link, a selection) is the web view's own.
  if (gtk_drag_get_source_widget(context) == widget || !offers_uri_list(context)) return FALSE;
  DropState& s = drops();
  if (s.taken != context || !s.entered) {
    s.taken = context;
    s.entered = true;
    emit("enter");
  }
  emit("over");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  DropState& s = drops();
  if (s.taken != context) return;
  // GTK also sends a leave right before the drop; the page only turns its highlight off.
  if (s.entered) emit("leave");
  s.entered = false;
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  DropState& s = drops();
  if (s.taken != context) return FALSE;
  s.awaiting_data = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer) {
  DropState& s = drops();
  if (s.taken != context || !s.awaiting_data) return;
  s = DropState{};
  std::vector<std::string> uris;
  if (GStrvPtr list{gtk_selection_data_get_uris(data)})
    for (gchar** u = list.get(); *u; ++u) uris.emplace_back(*u);
  auto paths = dropped_paths(uris);
  log::info(log::root_module, "file drop: {} of {} items are local files", paths.size(), uris.size());
  emit("drop", std::move(paths));
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0) continue;
    gchar* host = nullptr;
    GStringPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
    GStringPtr host_owner(host);
    // A file on another machine has no path here.
    if (!path || (host && *host && g_ascii_strcasecmp(host, "localhost") != 0)) continue;
    paths.emplace_back(path.get());
  }
  return paths;
}

void watch_file_drops(WebKitWebView* view) {
  // Connected before the web view's own handlers run, so a taken drag stops here.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace ulmaro::shell
