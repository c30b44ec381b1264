// The shell as the application builds it (window, web view, private scheme with Brotli-stored
// pages, bridge, command table, logging), serving the benchmark page, or (bench-shell-ulmaro-pages)
// the application's own pages. No tray, instance lock or start-up clean-ups: those are not part of
// the window stack being measured, and neither is starting the gateway, which the pages ask for.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.hpp"
#include "gateway/connection/connection.hpp"
#include "recorder.hpp"
#include "shell/shell.hpp"

using namespace ulmaro;

namespace {

bench::Recorder recorder;
App* the_app = nullptr;

// Forwarded frames: the real gateway client, connected to the benchmark peer, asks it for a burst;
// every frame goes through the window's queue to the page's listener.
void start_frames(int frames) {
  const char* url = std::getenv("BENCH_GATEWAY_URL");
  std::string u = url ? url : "";
  the_app->client->seams.probe_port =
      static_cast<std::uint16_t>(std::atoi(u.substr(u.rfind(':') + 1).c_str()));
  if (auto c =
          connect_gateway(the_app->client, the_app->events, ConnectArgs{u, std::nullopt, 0}, the_app->tasks);
      !c) {
    std::printf("BENCH failed connect: %s\n", c.error().c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  recorder.start_frames();
  if (auto r = gateway_rpc(*the_app->client, "bench.burst", {{"n", frames}, {"size", 240}}); !r) {
    std::printf("BENCH failed burst: %s\n", r.error().c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
}

// bench-shell writes a line on our standard input when the page should start its calls.
gboolean on_go(gint fd, GIOCondition, gpointer) {
  char buf[64];
  if (::read(fd, buf, sizeof buf) <= 0) return G_SOURCE_REMOVE;
  if (int frames = bench::env_int("BENCH_FRAMES", 0); frames > 0) {
    the_app->events.event("bench:go", json{{"frames", frames}});
    start_frames(frames);
    return G_SOURCE_CONTINUE;
  }
  the_app->events.event("bench:go", json{{"calls", bench::env_int("BENCH_CALLS", 10000)},
                                         {"warmup", bench::env_int("BENCH_WARMUP", 500)}});
  return G_SOURCE_CONTINUE;
}

gboolean on_turn(gpointer) {
  recorder.turn();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  if (!start_logging()) return kStartupFailureExit;
  shell::route_glib_log();
  the_app = make_app().release();
  // Starting the gateway would stop and replace gateway processes of this machine.
  the_app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
  shell::wire(*the_app);
  if (auto toolkit = shell::init_toolkit(); !toolkit) {
    std::fprintf(stderr, "bench: %s\n", toolkit.error().c_str());
    return 3;
  }
  g_unix_fd_add(0, G_IO_IN, on_go, nullptr);
  g_timeout_add(1, on_turn, nullptr);
  shell::Options options;
  options.tray = false;
  options.show_window_listener = false;
  options.bridge_task = false;
  // Notes each real call's arrival and lets it through to the command table; answers the page's
  // marks itself.
  options.intercept = [](App& app, std::string_view name, const json& args, Responder& respond) {
    if (name != "bench_mark") {
      recorder.call();
      return false;
    }
    bool over = recorder.mark(args.value("what", ""), args.value("detail", ""));
    respond(json(nullptr));
    if (over) app.shell.exit(0);
    return true;
  };
  shell::run_event_loop(*the_app, options);
}
