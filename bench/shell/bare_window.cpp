// The floor for this stack: a GtkWindow holding a WebKitWebView that loads the same benchmark page
// from a custom scheme (stored plain) and answers it through a script message handler with a
// constant reply. Nothing else: no logging, no command table, no policy handlers.
// With BENCH_PAGES_DIR set it loads the application's built pages from that folder instead, gives
// them the bridge object they look for and answers the start-up questions from a fixed table (a
// gateway token and a model provider exist, so the sign-in screen comes up); the engine passes the
// page's console lines on (to standard error), where bench-shell watches for the sign-in screen's (or,
// for a new user's first start, the wizard's).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "recorder.hpp"
#include "shell/pages.hpp"

extern const ulmaro::shell::StoredTable bench_bare_pages;

namespace {

bench::Recorder recorder;
WebKitWebView* view = nullptr;
constexpr const char* kAnswer = R"({"ok":true,"value":"1.5.0"})";
const char* pages_dir = nullptr;  // set: the application's pages, read from disk

const char* mime_of(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},   {".svg", "image/svg+xml"},  {".json", "application/json"},
      {".woff2", "font/woff2"}};
  for (const auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

void serve_from_disk(WebKitURISchemeRequest* request, std::string path) {
  gchar* data = nullptr;
  gsize size = 0;
  if (path.find("..") == std::string::npos &&
      g_file_get_contents((std::string(pages_dir) + path).c_str(), &data, &size, nullptr)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(data, gssize(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, gint64(size), mime_of(path));
    g_object_unref(stream);
    return;
  }
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path.back() == '/') path += "index.html";
  if (pages_dir) return serve_from_disk(request, path);
  for (size_t i = 0; i < bench_bare_pages.count; ++i) {
    const auto& f = bench_bare_pages.files[i];
    if (f.path != path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(f.data, gssize(f.size), nullptr);
    std::string mime(f.mime);
    webkit_uri_scheme_request_finish(request, stream, gint64(f.size), mime.c_str());
    g_object_unref(stream);
    return;
  }
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// The application's pages at start-up: what the sign-in screen's way depends on, then a refusal for
// anything else (the pages take a refused call as a failed one and go on).
// With BENCH_FIRST_START set, the answers of a new user's home: no token and no provider, so the
// first-start wizard comes up.
const char* pages_answer(std::string_view text) {
  static const bool first_start = bench::env_int("BENCH_FIRST_START", 0) != 0;
  auto msg = nlohmann::json::parse(text, nullptr, false);
  std::string name = msg.is_object() ? msg.value("name", std::string()) : std::string();
  if (name == "get_openclaw_token")
    return first_start ? R"j({"ok":true,"value":"(未检测到)"})j" : R"({"ok":true,"value":"bench-gw-token"})";
  if (name == "has_ai_provider")
    return first_start ? R"({"ok":true,"value":false})" : R"({"ok":true,"value":true})";
  if (name == "get_app_version") return kAnswer;
  return R"({"ok":false,"error":"not in the bare window"})";
}

// The bridge object the application's pages look for, over this window's message handler.
constexpr const char* kPagesBridge = R"JS((() => {
  const post = (kind, name, args) =>
    window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ kind, name, args })).then((r) => JSON.parse(r));
  window.__ULMARO_IPC__ = {
    invoke: (cmd, argsJson) => post('invoke', cmd, argsJson),
    shell: (op, argsJson) => post('shell', op, argsJson),
    ready: true,
  };
})();)JS";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
  if (pages_dir) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), pages_answer(text));
    g_free(text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  static constexpr std::string_view kCall = R"({"cmd":"get_app_version")";
  if (std::strncmp(text, kCall.data(), kCall.size()) == 0) {
    recorder.call();
  } else {
    auto msg = nlohmann::json::parse(text, nullptr, false);
    auto args = nlohmann::json::parse(msg.value("args", std::string("{}")), nullptr, false);
    if (recorder.mark(args.value("what", ""), args.value("detail", ""))) {
      std::fflush(stdout);
      _exit(0);
    }
  }
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), kAnswer);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Forwarded frames, the floor: the same frames as the benchmark peer's burst, handed to the page
// in ready-made batches of the size the shell uses, at most two running at a time, as it does.
constexpr int kBatch = 1000;
std::string frames_batch;
int batches_left = 0, batches_running = 0;

std::string event_text(int i) {
  std::string head =
      R"({"type":"event","event":"session.message","payload":{"sessionKey":"agent:main:bench","state":"delta","seq":)" +
      std::to_string(i) + R"(,"message":{"role":"assistant","content":")";
  std::string tail = R"("}}})";
  return head + std::string(240 > head.size() + tail.size() ? 240 - head.size() - tail.size() : 0, 'x') +
         tail;
}

void send_batches();
void batch_finished(GObject*, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(view, result, &err))
    g_object_unref(v);
  if (err) g_error_free(err);
  --batches_running;
  send_batches();
}
void send_batches() {
  while (batches_left > 0 && batches_running < 2) {
    --batches_left;
    ++batches_running;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(frames_batch.c_str()));
    webkit_web_view_call_async_javascript_function(view, "window.__ULMARO_EVENTS__.emitBatch(batch);", -1,
                                                   g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                                                   batch_finished, nullptr);
  }
}

gboolean on_turn(gpointer) {
  recorder.turn();
  return G_SOURCE_CONTINUE;
}

// bench-shell writes a line on our standard input when the page should start its calls.
gboolean on_go(gint fd, GIOCondition, gpointer) {
  char buf[64];
  if (::read(fd, buf, sizeof buf) <= 0) return G_SOURCE_REMOVE;
  int frames = bench::env_int("BENCH_FRAMES", 0);
  std::string payload = frames > 0 ? nlohmann::json{{"frames", frames}}.dump()
                                   : nlohmann::json{{"calls", bench::env_int("BENCH_CALLS", 10000)},
                                                    {"warmup", bench::env_int("BENCH_WARMUP", 500)}}
                                         .dump();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string("bench:go"));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view, "window.__ULMARO_EVENTS__.emit(name, payload);", -1,
                                                 g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  if (frames > 0) {
    frames_batch.clear();
    frames_batch.push_back('[');
    for (int i = 0; i < kBatch; ++i) {
      if (i) frames_batch += ',';
      frames_batch += "\"gateway:event\"," + event_text(i % 10);
    }
    frames_batch += ']';
    batches_left = (frames + kBatch - 1) / kBatch;
    recorder.start_frames();
    send_batches();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 3;
  if (const char* dir = std::getenv("BENCH_PAGES_DIR"); dir && *dir) pages_dir = dir;
  g_unix_fd_add(0, G_IO_IN, on_go, nullptr);
  g_timeout_add(1, on_turn, nullptr);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 1120, 600);
  gtk_window_set_decorated(window, FALSE);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (pages_dir) {
    // As a web page served over https would be: the pages' module scripts and local storage need it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    WebKitUserScript* script =
        webkit_user_script_new(kPagesBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);

  if (pages_dir)
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
}
