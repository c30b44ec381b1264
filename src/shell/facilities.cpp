// The shell facilities the page may call directly, and the permission table that limits them:
// window operations on "main", the opener for mailto/tel/http/https, reading text and images from
// the clipboard, and HTTP over https to the deployment's three host patterns. Everything else is
// refused with an error the page sees as a rejection.
#include <memory>

#include "base/log.hpp"
#include "base/sys.hpp"
#include "shell/http_facility.hpp"
#include "shell/internal.hpp"

namespace ulmaro::shell {

namespace {

// Reads a string argument by key; a missing key or any other JSON type gives the error the page
// sees, e.g. {"title": 5} for window.setTitle yields "invalid args `title` for shell operation
// `window.setTitle`: expected a string".
Result<std::string> text_arg(const std::string& op, const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return error("invalid args `" + std::string(key) + "` for shell operation `" + op +
                 "`: expected a string");
  return it->get<std::string>();
}

// --- clipboard ---

void read_text(Responder respond) {
  // The request answers later from the main loop, so the responder moves to the heap and travels
  // as the callback's user data; the callback takes it back and answers with the text or an error.
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer p) {
        auto r = take_back<Responder>(p);
        // A null text means the clipboard holds nothing GTK can give as text; this is reported as
        // an error, not as an empty string.
        if (!text) return (*r)(error("the clipboard holds no text"));
        (*r)(json(std::string(text)));
      },
      hand_over(std::make_unique<Responder>(std::move(respond))));
}

// The image as {width, height, rgba}: rgba is width × height × 4 bytes in Base64, rows packed.
void read_image(Responder respond) {
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
        auto r = take_back<Responder>(p);
        if (!pixbuf) return (*r)(error("the clipboard holds no image"));
        // Adding an alpha channel gives four bytes per pixel whatever format the clipboard held,
        // so the loop below can copy w × 4 bytes from every row.
        GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
        if (!rgba) return (*r)(error("the clipboard holds no image"));
        int w = gdk_pixbuf_get_width(rgba.get()), h = gdk_pixbuf_get_height(rgba.get());
        int stride = gdk_pixbuf_get_rowstride(rgba.get());
        const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
        std::string bytes;
        bytes.reserve(size_t(w) * h * 4);
        // Rows may be padded out to the rowstride, so each row is copied on its own: for w = 3 a
        // row gives 12 bytes, and with a stride of 16 its 4 padding bytes are skipped.
        for (int y = 0; y < h; ++y)
          bytes.append(reinterpret_cast<const char*>(px + size_t(y) * stride), size_t(w) * 4);
        (*r)(json{{"width", w}, {"height", h}, {"rgba", base64_encode(bytes)}});
      },
      hand_over(std::make_unique<Responder>(std::move(respond))));
}

// --- opener ---

// The call holds the bus connection until its answer; the callback lets both go.
void reveal_item(const std::string& path, Responder respond) {
  // g_filename_to_uri accepts only absolute paths, so a relative path ends here with the error.
  GStringPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return respond(error("not a local path: " + path));
  ErrorOut bus_error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) return respond(error(bus_error.message("reveal failed")));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto r = take_back<Responder>(p);
        ErrorOut err;
        GVariantPtr v(g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, err.out()));
        // A file manager service that is absent or fails answers with the error text; success
        // answers null.
        if (!v) return (*r)(error(err.message("reveal failed")));
        (*r)(json(nullptr));
      },
      hand_over(std::make_unique<Responder>(std::move(respond))));
}

}  // namespace

Result<void> open_url(const std::string& url) {
  bool allowed = false;
  for (const char* prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.rfind(prefix, 0) == 0) allowed = true;
  if (!allowed) return error("url not allowed by the opener scope: " + url);
  ErrorOut err;
  if (!gtk_show_uri_on_window(state().window, url.c_str(), GDK_CURRENT_TIME, err.out()))
    return error(err.message("cannot open " + url));
  return {};
}

void shell_operation(const std::string& op, const json& args, Responder respond) {
  GtkWindow* window = state().window;
  // Every window.* operation needs the window; a window.* name that passes this check but matches
  // no branch still reaches the refusal at the end.
  if (op.rfind("window.", 0) == 0 && !window) return respond(error("window main not found"));
  if (op == "window.minimize") {
    gtk_window_iconify(window);
  } else if (op == "window.toggleMaximize") {
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (op == "window.startDragging") {
    // A move drag needs the button press that began it: its button, root coordinates and time are
    // handed to the window manager.
    GdkEvent* press = state().last_press.get();
    if (!press) return respond(error("no mouse button is pressed"));
    gdouble x = 0, y = 0;
    gdk_event_get_root_coords(press, &x, &y);
    gtk_window_begin_move_drag(window, int(press->button.button), int(x), int(y), gdk_event_get_time(press));
  } else if (op == "window.close") {
    gtk_window_close(window);
  } else if (op == "window.setTitle") {
    auto title = text_arg(op, args, "title");
    if (!title) return respond(error(title.error()));
    gtk_window_set_title(window, title->c_str());
  } else if (op == "opener.openUrl") {
    auto url = text_arg(op, args, "url");
    if (!url) return respond(error(url.error()));
    return respond(to_answer(open_url(*url)));
  } else if (op == "opener.revealItem") {
    auto path = text_arg(op, args, "path");
    if (!path) return respond(error(path.error()));
    // reveal_item answers from its D-Bus callback, so the responder is moved on rather than
    // answered here.
    return reveal_item(*path, std::move(respond));
  } else if (op == "clipboard.readText") {
    return read_text(std::move(respond));
  } else if (op == "clipboard.readImage") {
    return read_image(std::move(respond));
  } else if (op == "http.fetch") {
    auto url = text_arg(op, args, "url");
    if (!url) return respond(error(url.error()));
    // The client blocks until the body is in: a worker waits for it, never the main loop.
    state().app->tasks.post([url = std::move(*url), args, respond = std::move(respond)] {
      respond(http_fetch(facility_client(), url, args, http_scope));
    });
    return;
  } else {
    log::warn(log::root_module, "shell operation refused: {}", op);
    return respond(error("shell operation not allowed: " + op));
  }
  // Window operations and a successful setTitle reach here and answer null; every other branch
  // returns after answering.
  respond(json(nullptr));
}

}  // namespace ulmaro::shell
