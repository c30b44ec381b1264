// The web view: the private scheme serving the stored pages, the navigation policy, and the bridge
// (the page's invoke and shell calls in, answers and events out).
#include <libsoup/soup.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/page_queue.hpp"
#include "base/sys.hpp"
#include "shell/internal.hpp"

namespace ulmaro::shell {

namespace {

constexpr const char* kHandler = "ulmaro";

// Defines the page's one seam, `window.__ULMARO_IPC__`: invoke(cmd, argsJson) and shell(op, argsJson)
// each give a promise of {ok, value} or {ok: false, error}. A call travels as one text: the JSON array
// [kind, name], a line break, then the arguments' JSON text as the page gave it, so the arguments
// are neither escaped into another text nor read twice. The answer's JSON text comes back as the
// reply's error message (see push_answer), so the promise the handler gives is rejected with it and
// never fulfilled. A rejection that is not our answer (the view refused the message, the page is going
// away) becomes an error answer that says so. Injected at document start into the top frame of the
// stored pages only.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ulmaro;
  if (!handler) return;
  const text = (a) => (typeof a === 'string' ? a : JSON.stringify(a === undefined || a === null ? {} : a));
  const answer = (e) => {
    const message = e && typeof e.message === 'string' ? e.message : String(e);
    try {
      const a = JSON.parse(message);
      if (a && typeof a.ok === 'boolean') return a;
    } catch (_) {}
    return { ok: false, error: 'no answer from the shell: ' + message };
  };
  const post = (kind, name, args) =>
    handler.postMessage(JSON.stringify([kind, String(name)]) + '\n' + text(args)).catch(answer);
  Object.defineProperty(window, '__ULMARO_IPC__', {
    value: Object.freeze({
      invoke: (cmd, argsJson) => post('invoke', cmd, argsJson),
      shell: (op, argsJson) => post('shell', op, argsJson),
      ready: true,
    }),
    writable: false,
    configurable: false,
  });
})();)JS";

// Delivers a batch of events ([name, payload, ...] as JSON text) to the page's listeners, one by
// one; the batch travels as an argument, never as script text. A page without the batch entry gets
// each event with its payload as JSON text.
constexpr const char* kEventCall = R"JS(const e = window.__ULMARO_EVENTS__;
if (e && typeof e.emitBatch === 'function') { e.emitBatch(batch); }
else if (e && typeof e.emit === 'function') {
  const a = JSON.parse(batch);
  for (let i = 0; i + 1 < a.length; i += 2) e.emit(a[i], JSON.stringify(a[i + 1]));
})JS";

template <class J>
std::string dump(const J& v) {
  return compact_json(v);
}

std::string envelope(const Answer& a) {
  if (a.ok()) {
    std::string s = "{\"ok\":true,\"value\":";
    append_compact_json(s, a.value());  // an answer may be large: printed in place
    s += '}';
    return s;
  }
  return "{\"ok\":false,\"error\":" + dump(json(a.error())) + "}";
}

// Answers and events leave through one queue drained on the main thread, so the page sees them in
// the order native code produced them (an error event before the rejection that follows it).
// Events go in batches: one script call costs the main thread tens of microseconds, whatever it
// carries. A batch waits while two are still running in the page; the gateway connection stops
// reading while too much waits.
PageQueue& page_queue() {
  static PageQueue* q = new PageQueue;  // never destroyed: other threads may push while the process exits
  return *q;
}
bool draining = false;
std::thread::id main_thread;

void drain();

void batch_finished(GObject* view, GAsyncResult* result, gpointer) {
  ErrorOut err;
  GObjectPtr<JSCValue> done(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, err.out()));
  page_queue().batch_done();
  drain();
}

void drain() {
  if (draining) return;
  draining = true;
  for (;;) {
    PageQueue::Step step = page_queue().next();
    if (step.kind == PageQueue::Step::None) break;
    if (step.kind == PageQueue::Step::Reply) {
      step.reply();
      continue;
    }
    auto* view = state().view;
    if (!view) {
      page_queue().batch_done();  // no page yet: nobody to tell
      continue;
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(step.batch.c_str()));
    webkit_web_view_call_async_javascript_function(view, kEventCall, -1, g_variant_builder_end(&b), nullptr,
                                                   nullptr, nullptr, batch_finished, nullptr);
  }
  draining = false;
}

gboolean drain_idle(gpointer) {
  drain();
  return G_SOURCE_REMOVE;
}

void schedule_drain(bool needed) {
  if (std::this_thread::get_id() == main_thread) {
    drain();
  } else if (needed) {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_idle, nullptr, nullptr);
  }
}

// An answer to the page's call, delivered in its turn. The queued delivery is the only owner of the
// reply, so it dies on the main thread after answering (or, dropped unsent when the process ends, on
// the main loop all the same).
//
// The answer goes as the reply's error message, a plain text, never as a script value: WebKit reads a
// reply value with its own shared script context, which it throws away after ten idle seconds and
// makes anew for the next message. A value made in any other context (the message's own, once the
// call took longer than that, or one of ours) has its text interned into the shared context's string
// table on the way and freed with its own context, which leaves that table pointing at freed memory:
// the window died with SIGSEGV in WTF::StringImpl::hashSlowCase a while after a slow call. The
// bridge script reads the rejection's message as the answer.
void push_answer(ScriptReplyPtr reply, std::string text) {
  auto held = std::make_shared<std::pair<ScriptReplyPtr, std::string>>(std::move(reply), std::move(text));
  schedule_drain(page_queue().push_reply([held = std::move(held)] {
    auto& [r, t] = *held;
    webkit_script_message_reply_return_error_message(r.get(), t.c_str());
    r.reset();
  }));
}

// Holds one pending reply. Whatever happens to the call, the page gets exactly one answer: a
// responder dropped without answering sends an error instead of leaving the promise pending.
struct ReplySlot {
  ScriptReplyPtr reply;
  std::string what;
  std::mutex mu;
  bool answered = false;

  ReplySlot(WebKitScriptMessageReply* r, std::string w)
      : reply(webkit_script_message_reply_ref(r)), what(std::move(w)) {}

  void answer(const Answer& a) {
    {
      std::lock_guard lk(mu);
      if (answered) return;
      answered = true;
    }
    push_answer(std::move(reply), envelope(a));
  }
  ~ReplySlot() {
    if (!answered) push_answer(std::move(reply), envelope(error("no answer from " + what)));
  }
};

Responder responder_for(WebKitScriptMessageReply* reply, const std::string& what) {
  auto slot = std::make_shared<ReplySlot>(reply, what);
  return [slot](Answer a) { slot->answer(a); };
}

bool on_private_scheme(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, "ulmaro:");
}

// The page's call as sent by the bridge script; nullopt for anything else. `args` points into `text`.
struct Call {
  GBytesPtr text;
  std::string kind, name;
  std::string_view args;
};

std::optional<Call> read_call(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  Call call{GBytesPtr(jsc_value_to_string_as_bytes(message)), {}, {}, {}};
  gsize size = 0;
  const void* data = call.text ? g_bytes_get_data(call.text.get(), &size) : nullptr;
  std::string_view text(data ? static_cast<const char*>(data) : "", size);
  // The array's JSON text never holds a raw line break: the first one ends it.
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto head = parse_json(text.substr(0, end));
  if (!head || !head->is_array() || head->size() != 2 || !(*head)[0].is_string() || !(*head)[1].is_string())
    return std::nullopt;
  call.kind = (*head)[0].get<std::string>();
  call.name = (*head)[1].get<std::string>();
  call.args = text.substr(end + 1);
  return call;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  Responder respond = responder_for(reply, "the shell");
  auto* view = state().view;
  if (!view || !on_private_scheme(view)) {
    respond(error("not allowed: the page is not local content"));
    return TRUE;
  }
  auto call = read_call(message);
  if (!call) {
    respond(error("malformed bridge message"));
    return TRUE;
  }
  const std::string &kind = call->kind, &name = call->name;
  RepeatedMembers repeated;
  // The page's JSON.stringify writes half a surrogate pair as an escape of its own.
  auto parsed_args = parse_json(call->args, &repeated, LoneSurrogates::Replace);
  if (!parsed_args) {
    respond(error("arguments of " + name + " cannot be read: " + parsed_args.error()));
    return TRUE;
  }
  json args = std::move(*parsed_args);
  if (kind == "shell") {
    shell_operation(name, args, std::move(respond));
    return TRUE;
  }
  if (kind != "invoke") {
    respond(error("malformed bridge message"));
    return TRUE;
  }
  App& app = *state().app;
  if (state().options.intercept && state().options.intercept(app, name, args, respond)) return TRUE;
  // Synchronous commands answer inside this call, asynchronous ones from a worker.
  invoke(app, name, std::move(args), std::move(respond), std::move(repeated));
  return TRUE;
}

// --- the stored pages ---

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // An undecodable path is no stored file: it gets the entry page like any other unknown path.
  std::string decoded = take_string(g_uri_unescape_string(raw ? raw : "/", nullptr), "/");
  const StoredFile* file = find_page(*state().options.pages, decoded);
  auto content = std::make_unique<std::string>();
  if (!file || !expand(*file, *content)) {
    GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "stored page missing or damaged"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The bytes point into the expanded text, which lives as long as they do.
  const char* data = content->data();
  gsize size = content->size();
  GBytesPtr bytes(
      g_bytes_new_with_free_func(data, size, destroy_notify<std::string>, hand_over(std::move(content))));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  if (g_str_has_prefix(mime.c_str(), "text/") || mime == "application/json" || mime == "image/svg+xml") {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", (mime + "; charset=utf-8").c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- what the view may do ---

bool is_local(const char* uri) {
  return g_str_has_prefix(uri, "ulmaro:") || g_str_has_prefix(uri, "about:") ||
         g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:");
}

// Only local content loads in the view. A link to an outside page goes to the desktop opener
// (within the opener's scope); anything else leaving the stored pages (a dropped file, a remote
// frame) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local(uri)) return FALSE;
  if (webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    if (auto r = open_url(uri); !r) log::warn(log::root_module, "refused to open {}: {}", uri, r.error());
  } else {
    log::warn(log::root_module, "refused navigation to {}", uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 1)
    state().last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

std::string xdg_dir(const char* var, const char* fallback) {
  const char* v = env_or_null(var);
  std::string base;
  if (v && *v && std::string_view(v).find_first_not_of(" \t\r\n") != std::string_view::npos) {
    base = v;
  } else {
    const char* home = env_or_null("HOME");
    base = std::string(home ? home : "") + "/" + fallback;
  }
  return base + "/com.kelvane.corvel";
}

}  // namespace

std::string website_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::string website_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

void wire_events(App& app) {
  main_thread = std::this_thread::get_id();
  app.events.emit = [](std::string_view name, const json& payload) {
    schedule_drain(page_queue().push_event(name, dump(payload)));
  };
  // Gateway frames arrive already checked as JSON: the page parses the text as received, so each
  // frame is parsed once on this side instead of parsed and printed again.
  app.events.emit_text = [](std::string_view name, std::string_view json_text) {
    schedule_drain(page_queue().push_event(name, std::string(json_text)));
  };
  app.events.room = [](std::function<void()> resume) { return page_queue().room(std::move(resume)); };
}

WebKitWebView* create_web_view() {
  std::string data = website_data_dir(), cache = website_cache_dir();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_register_uri_scheme(context.get(), kScheme, serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const char* allow[] = {"ulmaro://*/*", nullptr};
  UserScriptPtr script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::ulmaro", G_CALLBACK(on_message),
                   nullptr);

  // A floating reference: the window takes it when the view is added.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
#ifdef ULMARO_DEVELOPER_EXTRAS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // Tests read the page's console lines from standard output.
  if (const char* v = env_or_null("ULMARO_CONSOLE_TO_STDOUT"); v && std::string_view(v) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  return view;
}

}  // namespace ulmaro::shell
