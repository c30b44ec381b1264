// Shared between the shell's own files; GTK types allowed here.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "base/glib_ptr.hpp"
#include "shell/shell.hpp"

namespace ulmaro::shell {

// The toolkit's handles that are not GObjects, owned like those of base/glib_ptr.hpp. A pending
// reply crosses to worker threads with the page's call, so it is always released on the main loop.
using ScriptReplyPtr = MainLoopOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;
using GdkEventPtr = Owned<GdkEvent, gdk_event_free>;

struct State {
  App* app = nullptr;
  Options options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEventPtr last_press;  // the page's title-bar drag starts from it
  int exit_code = 0;
  bool restart = false;
  std::string exe_path;
  std::string restart_program;  // the successor when it is not exe_path (a replaced AppImage)
};

State& state();

// Runs `fn` on the main loop soon; never waits, callable from any thread.
void on_main(std::function<void()> fn);

// Part of the main thread's work: the window.
GtkWindow* create_main_window();
void reveal_main_window();
// Ends the main loop; with `restart`, the successor (`program`, else our own executable) replaces
// this process once the loop has ended.
void request_exit(int code, bool restart, std::string program = {});
// The tray, the show-window listener and the start-up bridge task, as `options` asks; a failure is fatal.
void run_setup_step(App& app, const Options& options);
// Sets close-on-exec on every descriptor above 2.
void mark_descriptors_cloexec();

// The page's view of the stored pages and the bridge.
WebKitWebView* create_web_view();
// Points the app's event sink at the page (through the main loop; never blocks).
void wire_events(App& app);

// The shell facilities the page may call, checked against the permission table; answers once.
void shell_operation(const std::string& op, const json& args, Responder respond);

// Opens a URL with the desktop when the opener's scope allows it; the error text otherwise.
Result<void> open_url(const std::string& url);

// Files dragged in from outside go to the page as kFileDropEvent instead of to the web view.
inline constexpr const char* kFileDropEvent = "window:file-drop";
void watch_file_drops(WebKitWebView* view);
// The local paths of a dropped URI list: file URIs of this machine converted, anything else left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// The tray icon "main-tray" with its menu; an error when it cannot be built.
Result<void> build_tray();

}  // namespace ulmaro::shell
