// The floor for this stack: a GtkWindow holding a WebKitWebView that loads the same benchmark page
// from a custom scheme (stored plain) and answers it through a script message handler with a
// constant reply. Nothing else: no logging, no command table, no policy handlers.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "recorder.hpp"
#include "shell/pages.hpp"

extern const ulmaro::shell::StoredTable bench_bare_pages;

namespace {

bench::Recorder recorder;
WebKitWebView* view = nullptr;
constexpr const char* kAnswer = R"({"ok":true,"value":"1.5.0"})";

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path.back() == '/') path += "index.html";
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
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
  g_unix_fd_add(0, G_IO_IN, on_go, nullptr);
  g_timeout_add(1, on_turn, nullptr);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 1120, 600);
  gtk_window_set_decorated(window, FALSE);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
}
