// The application's start-up, in its fixed order.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/crash_report.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "shell/internal.hpp"
#include "single_instance/single_instance.hpp"

namespace ulmaro::shell {

namespace {

constexpr size_t kContextStack = 8388608;  // 8 MiB

struct ContextBuild {
  bool failed = false;
  std::string message;
};

// The application context: the stored pages must hold the entry page and the icon must be the
// window's 32 × 32 PNG. Nothing here touches the toolkit.
void build_context() {
  std::string entry;
  const StoredFile* index = find_page(ulmaro_pages, "/index.html");
  if (!index || index->path != "/index.html" || !expand(*index, entry))
    throw std::runtime_error("the stored pages have no usable /index.html");
  auto png = icon_png();
  static const unsigned char sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || std::memcmp(png.data(), sig, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    throw std::runtime_error("the window icon is not a PNG image");
  auto be32 = [&](size_t at) {
    auto b = reinterpret_cast<const unsigned char*>(png.data()) + at;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  };
  if (be32(16) != 32 || be32(20) != 32) throw std::runtime_error("the window icon is not 32 x 32");
}

void* context_thread(void* raw) {
  auto* result = static_cast<ContextBuild*>(raw);
  try {
    build_context();
  } catch (const std::exception& e) {
    result->failed = true;
    result->message = e.what();
  }
  return nullptr;
}

}  // namespace

void run() {
  // 1. One instance per user. A second start leaves the signal and ends without a word.
  if (single_instance::acquire()) {
    single_instance::signal_existing_instance();
    return;
  }
  mark_descriptors_cloexec();
  // 2-6. Logging: the log directory, the daily file and its writer, the crash report, the outputs,
  // then "Starting Corvel...".
  if (!start_logging()) end_process(kStartupFailureExit);
  route_glib_log();
  // 7. Clean-ups left by earlier versions and runs, each to completion.
  run_startup_cleanups();
  // 8. The application: the shared gateway handle, the shell facilities (opener, HTTP, clipboard:
  // served by the page bridge), the command table, the window-event handler and the setup step.
  App* app = make_app().release();  // lives for the rest of the process
  wire(*app);
  // 9. The application context, built on its own thread with an 8 MiB stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  ContextBuild build;
  if (pthread_create(&thread, &attr, context_thread, &build) != 0)
    panic("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (build.failed) panic("failed to build the application context: " + build.message);
  // 10. The toolkit.
  if (auto toolkit = init_toolkit(); !toolkit)
    panic("failed to initialise the window toolkit: " + toolkit.error());
  // 11. The event loop; the window and the setup step come first.
  run_event_loop(*app, Options{});
}

}  // namespace ulmaro::shell
