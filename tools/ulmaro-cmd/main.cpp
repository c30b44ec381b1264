// ulmaro-cmd: the headless command driver. It builds the application state and the command table
// as the application does and prints, one JSON line each, every event, shell effect and answer.
//
//   ulmaro-cmd [--startup] [--linger SECS] NAME [ARGS_JSON]
//   ulmaro-cmd [--startup] [--linger SECS] --session     (one {"id","cmd","args"} per input line)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/crash_report.hpp"
#include "app/startup.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "sysperm/sysperm.hpp"

namespace {

using ulmaro::json;

template <class J>
std::string dump(const J& v) {
  return ulmaro::compact_json(v);
}

// Lines leave through one writer thread, so emitting never waits on the terminal or a pipe.
class Output {
 public:
  Output() : thread_([this] { run(); }) {}

  void line(std::string s) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(s));
    cv_.notify_all();
  }

  // Returns once every queued line is written.
  void flush() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return queue_.empty() && !writing_; });
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !queue_.empty(); });
      std::deque<std::string> batch;
      batch.swap(queue_);
      writing_ = true;
      lk.unlock();
      for (auto& s : batch) {
        s += '\n';
        std::fwrite(s.data(), 1, s.size(), stdout);
      }
      std::fflush(stdout);
      lk.lock();
      writing_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::thread thread_;
};

Output* out;
std::atomic<int> exit_request{-1};

[[noreturn]] void finish(int code) {
  ulmaro::run_exit_cleanups();
  out->flush();
  ulmaro::log::flush();
  std::fflush(stdout);
  // Worker threads may still run: end the process without destructors under them.
  std::_Exit(code);
}

std::string answer_line(const std::optional<json>& id, const ulmaro::Answer& a) {
  std::string s = "{";
  if (id) s += "\"id\":" + dump(*id) + ",";
  if (a.ok()) {
    s += "\"ok\":true,\"value\":";
    ulmaro::append_compact_json(s, a.value());  // an answer may be large: printed in place
  } else {
    s += "\"ok\":false,\"error\":" + dump(json(a.error()));
  }
  s += '}';
  return s;
}

constexpr const char* kHelp =
    "usage: ulmaro-cmd [--startup] [--linger SECS] NAME [ARGS_JSON]\n"
    "       ulmaro-cmd [--startup] [--linger SECS] --session\n"
    "\n"
    "Runs the application's native commands without its window and prints one JSON line per\n"
    "event, shell effect and answer: {\"ok\":true,\"value\":...} or {\"ok\":false,\"error\":\"...\"}.\n"
    "\n"
    "  NAME [ARGS_JSON]  one command, its arguments a JSON object\n"
    "  --session         one {\"id\":ID,\"cmd\":NAME,\"args\":{...}} per input line\n"
    "  --linger SECS     keep printing events for SECS seconds after the answer\n"
    "  --startup         run the application's start-up clean-ups first (they stop stray\n"
    "                    processes of the application and of its gateway)\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 when the command succeeded, 1 when it failed, 2 for a usage error.\n";

int usage(const char* msg) {
  std::fprintf(stderr,
               "ulmaro-cmd: %s\nusage: ulmaro-cmd [--startup] [--linger SECS] NAME [ARGS_JSON]\n"
               "       ulmaro-cmd [--startup] [--linger SECS] --session\n",
               msg);
  return 2;
}

void wire_app(ulmaro::App& app) {
  app.events.emit = [](std::string_view name, const json& payload) {
    out->line("{\"event\":" + dump(json(std::string(name))) + ",\"payload\":" + dump(payload) + "}");
  };
  app.shell.exit = [](int code) {
    out->line("{\"shell\":\"exit\",\"code\":" + std::to_string(code) + "}");
    exit_request = code;
  };
  app.shell.restart = [] {
    out->line("{\"shell\":\"restart\"}");
    exit_request = 0;
  };
  app.shell.restart_as = [](const std::string& program) {
    out->line("{\"shell\":\"restart\",\"program\":" + dump(json(program)) + "}");
    exit_request = 0;
  };
  app.shell.window = [](ulmaro::WindowOp op) -> ulmaro::Result<void> {
    const char* name = op == ulmaro::WindowOp::Close  ? "close"
                       : op == ulmaro::WindowOp::Hide ? "hide"
                                                      : "reveal";
    out->line(std::string("{\"shell\":\"window\",\"op\":\"") + name + "\"}");
    return {};
  };
}

void linger(double secs) {
  if (secs > 0) std::this_thread::sleep_for(std::chrono::duration<double>(secs));
}

int run_one(ulmaro::App& app, const std::string& name, json args, ulmaro::RepeatedMembers repeated,
            double linger_secs) {
  std::promise<ulmaro::Answer> done;
  auto fut = done.get_future();
  ulmaro::invoke(
      app, name, std::move(args), [&done](ulmaro::Answer a) { done.set_value(std::move(a)); },
      std::move(repeated));
  ulmaro::Answer a = fut.get();
  out->line(answer_line(std::nullopt, a));
  if (int code = exit_request.load(); code >= 0) finish(code);
  linger(linger_secs);
  if (int code = exit_request.load(); code >= 0) finish(code);
  return a.ok() ? 0 : 1;
}

int run_session(ulmaro::App& app, double linger_secs) {
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ulmaro::RepeatedMembers repeated;
    auto parsed = ulmaro::parse_json(line, &repeated, ulmaro::LoneSurrogates::Replace);
    if (!parsed) {
      out->line(answer_line(json(), ulmaro::error("invalid request line: " + parsed.error())));
      continue;
    }
    json& req = *parsed;
    if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string() ||
        (req.contains("args") && !req["args"].is_object())) {
      json id = req.is_object() && req.contains("id") ? req["id"] : json();
      out->line(answer_line(id, ulmaro::error("invalid request line: " + ulmaro::value_excerpt(line))));
      continue;
    }
    json id = req.value("id", json());
    json args = req.value("args", json::object());
    {
      std::lock_guard lk(mu);
      ++pending;
    }
    ulmaro::invoke(
        app, req["cmd"].get<std::string>(), std::move(args),
        [&, id](ulmaro::Answer a) {
          out->line(answer_line(id, a));
          std::lock_guard lk(mu);
          --pending;
          cv.notify_all();
        },
        ulmaro::members_under(repeated, "/args"));
    if (int code = exit_request.load(); code >= 0) finish(code);
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return pending == 0 || exit_request.load() >= 0; });
  }
  if (int code = exit_request.load(); code >= 0) finish(code);
  linger(linger_secs);
  if (int code = exit_request.load(); code >= 0) finish(code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool session = false, startup = false;
  double linger_secs = 0;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (opt == "--session") {
      session = true;
    } else if (opt == "--startup") {
      startup = true;
    } else if (opt == "--linger") {
      if (++i >= argc) return usage("--linger needs a number of seconds");
      char* end = nullptr;
      linger_secs = std::strtod(argv[i], &end);
      if (!end || *end || linger_secs < 0) return usage("--linger needs a number of seconds");
    } else {
      return usage(("unknown option " + opt).c_str());
    }
  }
  std::string name;
  json args = json::object();
  ulmaro::RepeatedMembers repeated;
  if (!session) {
    if (i >= argc) return usage("missing command name");
    name = argv[i++];
    if (i < argc) {
      auto parsed = ulmaro::parse_json(argv[i++], &repeated, ulmaro::LoneSurrogates::Replace);
      if (!parsed) return usage(("ARGS_JSON cannot be read: " + parsed.error()).c_str());
      // As a session line's "args": arguments are an object, never a value taken for "{}".
      if (!parsed->is_object()) return usage("ARGS_JSON must be a JSON object");
      args = std::move(*parsed);
    }
  }
  if (i < argc) return usage("too many arguments");

  // Tests aim the video-model probe at a stand-in on loopback; the address is fixed otherwise, and
  // only this driver reads the variable, never the application.
  if (const char* origin = std::getenv("ULMARO_CMD_VIDEO_ORIGIN");
      origin && std::string_view(origin).starts_with("http://127.0.0.1:"))
    ulmaro::set_video_origin_for_tests(origin);
  // Tests put a stand-in elevation program in place of polkit's (an absolute path only); the
  // application itself always uses the fixed one.
  if (const char* pkexec = std::getenv("ULMARO_CMD_PKEXEC"); pkexec && pkexec[0] == '/')
    ulmaro::sysperm_settings().pkexec = pkexec;
  // The application's log set-up, with the console copy on standard error (standard output carries
  // only JSON lines). Without a log file the driver still runs: its answers do not depend on it.
  std::filesystem::path log_dir = ulmaro::create_log_dir();
  if (auto r = ulmaro::open_log_file(log_dir); !r)
    std::fprintf(stderr, "ulmaro-cmd: cannot open the log file in %s: %s\n", log_dir.c_str(),
                 r.error().c_str());
  ulmaro::install_crash_report(log_dir);
  ulmaro::install_log_subscriber(stderr);

  // A child's prints (the gateway's doctor writes to its standard output) would land among the
  // JSON lines.
  ulmaro::set_children_stdout_to_stderr(true);
  out = new Output;                         // lives until the process ends
  auto app = ulmaro::make_app().release();  // likewise: workers may still hold it at exit
  wire_app(*app);
  // Tests shorten the open limit for a gateway the connect did not just start, so that one that never
  // opens is found hung within a second; only this driver reads the variable, never the application.
  if (const char* ms = std::getenv("ULMARO_CMD_OPEN_WAIT_MS")) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    if (end && !*end && value > 0) app->client->seams.open_wait = std::chrono::milliseconds(value);
  }
  if (startup) ulmaro::run_startup_cleanups();
  finish(session ? run_session(*app, linger_secs)
                 : run_one(*app, name, std::move(args), std::move(repeated), linger_secs));
}
