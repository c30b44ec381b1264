// The shell facilities the page may call directly, and the permission table that limits them:
// window operations on "main", the opener for mailto/tel/http/https, reading text and images from
// the clipboard, and HTTP over https to the deployment's three host patterns. Everything else is
// refused with an error the page sees as a rejection.
#include <libsoup/soup.h>

#include <memory>

#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "shell/internal.hpp"

#ifndef ULMARO_HTTP_SERVICE_HOST
#define ULMARO_HTTP_SERVICE_HOST "community.ulmaro.example"
#endif
#ifndef ULMARO_HTTP_BUCKET_HOST
#define ULMARO_HTTP_BUCKET_HOST "ulmaro-packages.storage.example"
#endif
#ifndef ULMARO_HTTP_STORAGE_DOMAIN
#define ULMARO_HTTP_STORAGE_DOMAIN "storage.example"
#endif

namespace ulmaro::shell {

namespace {


Result<std::string> text_arg(const std::string& op, const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return error("invalid args `" + std::string(key) + "` for shell operation `" + op + "`: expected a string");
  return it->get<std::string>();
}

// --- HTTP ---

bool host_allowed(const std::string& host) {
  std::string h = ascii_lower(host);
  std::string provider = "." + std::string(ULMARO_HTTP_STORAGE_DOMAIN);
  return h == ULMARO_HTTP_SERVICE_HOST || h == ULMARO_HTTP_BUCKET_HOST ||
         (h.size() > provider.size() && h.compare(h.size() - provider.size(), provider.size(), provider) == 0);
}

// https only, to one of the three allowed hosts, any path.
Result<void> http_scope(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool ok = uri && g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) &&
            host_allowed(g_uri_get_host(uri)) && !g_uri_get_userinfo(uri);
  if (uri) g_uri_unref(uri);
  if (!ok) return error("url not allowed by the HTTP scope: " + url);
  return {};
}

SoupSession* http_session() {
  static SoupSession* session = soup_session_new_with_options("timeout", 300, nullptr);
  return session;
}

struct Fetch {
  Responder respond;
  std::string method, url;
  json headers;
  GBytes* body = nullptr;
  int redirects = 0;
  ~Fetch() {
    if (body) g_bytes_unref(body);
  }
};

void start_fetch(std::unique_ptr<Fetch> f);

void fetch_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Fetch> f(static_cast<Fetch*>(data));
  SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  GError* err = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &err);
  if (!bytes) {
    f->respond(error(std::string("Request failed: ") + (err ? err->message : "unknown error")));
    if (err) g_error_free(err);
    return;
  }
  guint status = soup_message_get_status(msg);
  SoupMessageHeaders* rh = soup_message_get_response_headers(msg);
  // Redirects are followed here, not by the session, so a redirect can never leave the scope.
  if (SOUP_STATUS_IS_REDIRECTION(status) && f->redirects < 10) {
    if (const char* location = soup_message_headers_get_one(rh, "Location")) {
      GUri* next = g_uri_parse_relative(soup_message_get_uri(msg), location, G_URI_FLAGS_NONE, nullptr);
      if (next) {
        char* s = g_uri_to_string(next);
        std::string target = s;
        g_free(s);
        g_uri_unref(next);
        g_bytes_unref(bytes);
        if (auto r = http_scope(target); !r) return f->respond(error(r.error()));
        if (status == 303 || ((status == 301 || status == 302) && f->method == "POST")) {
          f->method = "GET";
          if (f->body) g_bytes_unref(f->body), f->body = nullptr;
        }
        f->url = target;
        ++f->redirects;
        return start_fetch(std::move(f));
      }
    }
  }
  json headers = json::array();
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, rh);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) headers.push_back(json::array({name, value}));
  gsize size = 0;
  const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const char* reason = soup_message_get_reason_phrase(msg);
  json answer = {{"status", status},
                 {"status_text", reason ? reason : ""},
                 {"url", f->url},
                 {"headers", std::move(headers)},
                 {"body", base64_encode(std::string_view(data_ptr ? data_ptr : "", size))}};
  g_bytes_unref(bytes);
  f->respond(std::move(answer));
}

void start_fetch(std::unique_ptr<Fetch> f) {
  SoupMessage* msg = soup_message_new(f->method.c_str(), f->url.c_str());
  if (!msg) return f->respond(error("Invalid request: " + f->method + " " + f->url));
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  for (auto& pair : f->headers)
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
      soup_message_headers_append(h, pair[0].get<std::string>().c_str(), pair[1].get<std::string>().c_str());
  if (f->body) soup_message_set_request_body_from_bytes(msg, nullptr, f->body);
  Fetch* raw = f.release();
  soup_session_send_and_read_async(http_session(), msg, G_PRIORITY_DEFAULT, nullptr, fetch_done, raw);
  g_object_unref(msg);
}

void http_fetch(const json& args, Responder respond) {
  auto url = text_arg("http.fetch", args, "url");
  if (!url) return respond(error(url.error()));
  if (auto r = http_scope(*url); !r) return respond(error(r.error()));
  auto f = std::make_unique<Fetch>();
  f->respond = std::move(respond);
  f->url = *url;
  f->method = args.value("method", json("GET")).is_string() ? args.value("method", std::string("GET")) : "GET";
  if (auto h = args.find("headers"); h != args.end() && h->is_array()) f->headers = *h;
  if (auto b = args.find("body"); b != args.end() && b->is_string()) {
    gsize n = 0;
    guchar* raw = g_base64_decode(b->get<std::string>().c_str(), &n);
    f->body = g_bytes_new_take(raw, n);
  }
  start_fetch(std::move(f));
}

// --- clipboard ---

void read_text(Responder respond) {
  auto* r = new Responder(std::move(respond));
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer p) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(p));
        if (!text) return (*r)(error("the clipboard holds no text"));
        (*r)(json(std::string(text)));
      },
      r);
}

// The image as {width, height, rgba}: rgba is width × height × 4 bytes in Base64, rows packed.
void read_image(Responder respond) {
  auto* r = new Responder(std::move(respond));
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(p));
        if (!pixbuf) return (*r)(error("the clipboard holds no image"));
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
        int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* px = gdk_pixbuf_read_pixels(rgba);
        std::string bytes;
        bytes.reserve(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y) bytes.append(reinterpret_cast<const char*>(px + size_t(y) * stride), size_t(w) * 4);
        g_object_unref(rgba);
        (*r)(json{{"width", w}, {"height", h}, {"rgba", base64_encode(bytes)}});
      },
      r);
}

// --- opener ---

void reveal_item(const std::string& path, Responder respond) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return respond(error("not a local path: " + path));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  g_free(uri);
  auto* r = new Responder(std::move(respond));
  g_dbus_connection_call(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), "org.freedesktop.FileManager1",
      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(p));
        GError* err = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        g_object_unref(src);
        if (!v) {
          std::string text = err ? err->message : "reveal failed";
          if (err) g_error_free(err);
          return (*r)(error(text));
        }
        g_variant_unref(v);
        (*r)(json(nullptr));
      },
      r);
}

}  // namespace

Result<void> open_url(const std::string& url) {
  bool allowed = false;
  for (const char* prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.rfind(prefix, 0) == 0) allowed = true;
  if (!allowed) return error("url not allowed by the opener scope: " + url);
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(state().window, url.c_str(), GDK_CURRENT_TIME, &err)) {
    std::string text = err ? err->message : "cannot open " + url;
    if (err) g_error_free(err);
    return error(text);
  }
  return {};
}

void shell_operation(const std::string& op, const json& args, Responder respond) {
  GtkWindow* window = state().window;
  if (op.rfind("window.", 0) == 0 && !window) return respond(error("window main not found"));
  if (op == "window.minimize") {
    gtk_window_iconify(window);
  } else if (op == "window.toggleMaximize") {
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (op == "window.startDragging") {
    GdkEvent* press = state().last_press;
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
    return reveal_item(*path, std::move(respond));
  } else if (op == "clipboard.readText") {
    return read_text(std::move(respond));
  } else if (op == "clipboard.readImage") {
    return read_image(std::move(respond));
  } else if (op == "http.fetch") {
    return http_fetch(args, std::move(respond));
  } else {
    log::warn(log::root_module, "shell operation refused: {}", op);
    return respond(error("shell operation not allowed: " + op));
  }
  respond(json(nullptr));
}

}  // namespace ulmaro::shell
