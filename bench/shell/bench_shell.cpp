// bench-shell: the desktop shell against a bare WebKitGTK window of the same build, under the X
// display it is given (run it with xvfb-run). For each program and round: process start → first
// page script, the process tree's PSS once the page is idle, then the median and p99 of sequential
// invoke round trips timed natively. Memory is read before the invoke loop starts (a line on the program's
// standard input), never during it (reading smaps inflates the latency tail). Prints each figure, the ratio
// to the bare window and the target beside it. Several rounds, alternating which program starts first:
// start-up times on a shared machine vary by whole seconds, so the figures are medians.
// Then the application's own pages: process start → the sign-in form painted with the page free for
// input (the console line the sign-in screen writes then, which both windows have the engine pass
// on), the shell build against the bare window reading the same built pages from disk, each from
// a fresh home holding a gateway token and a model provider so that the pages go to the sign-in screen.
// Then the real start: the application itself (build/ulmaro, with its start-up clean-ups and its gateway
// start) against the bare window with the same pages, each as the first process of private pid, network
// and mount namespaces beside a stand-in gateway runtime (in_namespace.sh): process start → its window
// mapped → the page's first console line → the sign-in form shown. Needs root; skipped otherwise.
// Then a new user's first start the same way: a fresh home with no gateway token and no model provider,
// process start → window mapped → the first-start wizard's form shown, beside the bare window answering
// the start-up questions as such a home does.
// With --pages-before DIR, first: the bare window reading the pages of DIR (an earlier build) against
// the bare window reading the built pages, process start → the page's first console line → the sign-in
// form shown, to show what a change of the pages alone does.
//
// Usage: bench-shell [--rounds N] [--calls N] [--warmup N] [--idle SECONDS] [--frames ws://PEER]
// [--only-real] [--pages-before DIR]
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder.hpp"

// The build's paths (gen/bench_paths.cpp, so that no compile line names the checkout's folder).
extern const char* const kBenchPagesDir;
extern const char* const kBenchUlmaro;
extern const char* const kBenchRunner;
extern const char* const kBenchSourceDir;

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Config {
  int rounds = 3;
  int calls = 10000;
  int warmup = 500;
  int idle_s = 3;
  std::string gateway_url;  // set: also forwarded frames, from this benchmark peer
  int frames = 200000;
  bool private_net = false;  // the pages' runs each in a network namespace of their own
  bool only_real = false;    // the real start alone
  std::string pages_before;  // set: an earlier build of the pages, against the built ones
};

struct Figures {
  double start_ms = 0;
  double pss_mib = 0;
  int processes = 0;
  double cpu_ms = 0;  // CPU time of the tree up to the memory reading
  double median_us = 0;
  double p99_us = 0;
  double frames_per_s = 0;
  double longest_stall_ms = 0;
  double signin_ms = 0;
  double mapped_ms = 0;      // the window mapped on the display
  double first_line_ms = 0;  // the page's first console line
  double wizard_ms = 0;      // the first-start wizard's form shown
};

// What one run measures: the benchmark page's start, memory and invoke round trips; forwarded
// frames; the application's pages up to the sign-in form; or the same from a program started in
// private namespaces (the real application against the bare window); or a new user's first start
// there, up to the wizard's form.
enum class Mode { Window, Frames, Pages, Real, FirstStart };

// Notes when a window at least 400 px wide (not a tray icon or a tooltip) is first mapped on the
// display after arm(): a connection of our own watching the root window's children.
class MapWatch {
 public:
  MapWatch() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window gone before we looked
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XFlush(dpy_);
    thread_ = std::thread([this] { loop(); });
  }
  ~MapWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  void arm() { mapped_ = 0; }
  std::int64_t mapped() const { return mapped_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != MapNotify || mapped_) continue;
        std::int64_t t = bench::now_ns();
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy_, e.xmap.window, &a) && a.width >= 400) mapped_ = t;
      }
    }
  }
  Display* dpy_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> mapped_{0};
};

MapWatch* map_watch = nullptr;

constexpr const char* kSignInShown = "[Login] Sign-in form shown";
constexpr const char* kWizardShown = "[AI Wizard] Configuration form shown";

struct ProcStat {
  int ppid;
  unsigned long long started;  // clock ticks since boot: with the pid, names one process
  unsigned long long cpu;      // user + system time in clock ticks
};

std::optional<ProcStat> stat_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return std::nullopt;
  auto close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  if (f.size() < 20) return std::nullopt;
  // Fields 4 (ppid), 14 and 15 (utime, stime) and 22 (starttime); f[0] is field 3.
  return ProcStat{std::atoi(f[1].c_str()), std::strtoull(f[19].c_str(), nullptr, 10),
                  std::strtoull(f[11].c_str(), nullptr, 10) + std::strtoull(f[12].c_str(), nullptr, 10)};
}

// The process and all its descendants (WebKit's web and network processes, their helpers).
std::vector<std::pair<int, ProcStat>> tree_of(int root) {
  std::map<int, std::vector<int>> children;
  std::map<int, ProcStat> stats;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(name.c_str());
    if (auto st = stat_of(pid)) {
      children[st->ppid].push_back(pid);
      stats[pid] = *st;
    }
  }
  std::vector<std::pair<int, ProcStat>> out;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    if (auto it = stats.find(pid); it != stats.end()) out.emplace_back(pid, it->second);
    for (int c : children[pid]) todo.push_back(c);
  }
  return out;
}

long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// Reads the child's output line by line, with a deadline.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  std::optional<std::string> next(int timeout_s) {
    auto deadline = bench::now_ns() + std::int64_t(timeout_s) * 1000000000;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left_ms = (deadline - bench::now_ns()) / 1000000;
      if (left_ms <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left_ms)) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, size_t(n));
    }
  }
  // The next "BENCH" line (others are the program's log).
  std::optional<std::string> next_bench(int timeout_s) {
    while (auto line = next(timeout_s))
      if (line->rfind("BENCH ", 0) == 0) return line->substr(6);
    return std::nullopt;
  }

 private:
  int fd_;
  std::string buf_;
};

std::string tail_of(const fs::path& file) {
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// One run of a program: the figures of its mode.
std::optional<Figures> run_once(const std::string& exe, const Config& cfg, Mode mode, std::string& why,
                                const std::string& pages_dir = kBenchPagesDir) {
  const bool frames = mode == Mode::Frames;
  char tmpl[] = "/tmp/ulmaro-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  fs::path tmp = tmpl;
  // A fresh home per run: no disk cache or stored state carries over between programs or rounds.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("BENCH_", 0) == 0 ||
        v.rfind("OPENCLAW_", 0) == 0 || v.rfind("ULMARO_", 0) == 0)
      continue;
    env.emplace_back(v);
  }
  for (const char* d : {"home", "data", "cache", "config"}) fs::create_directories(tmp / d);
  env.push_back("HOME=" + (tmp / "home").string());
  env.push_back("XDG_DATA_HOME=" + (tmp / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (tmp / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (tmp / "config").string());
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("BENCH_CALLS=" + std::to_string(cfg.calls));
  env.push_back("BENCH_WARMUP=" + std::to_string(cfg.warmup));
  if (frames) {
    env.push_back("BENCH_FRAMES=" + std::to_string(cfg.frames));
    env.push_back("BENCH_GATEWAY_URL=" + cfg.gateway_url);
    env.push_back("SPDLOG_LEVEL=corvel=warn");
  }
  const bool first_start = mode == Mode::FirstStart;
  const bool real = mode == Mode::Real || first_start;
  const bool pages = mode == Mode::Pages || real;
  if (pages && !first_start) {
    // The first-start wizard stays away when a gateway token and a model provider exist.
    fs::create_directories(tmp / "home" / ".openclaw");
    std::ofstream(tmp / "home" / ".openclaw" / "openclaw.json")
        << R"({"gateway":{"auth":{"token":"bench-gw-token"},"mode":"local"},)"
        << R"("models":{"providers":{"bench":{"apiKey":"sk-bench","baseUrl":"http://127.0.0.1:9/v1",)"
        << R"("models":[{"id":"m","name":"m"}]}}}})";
  }
  if (pages) {
    env.push_back("ULMARO_CONSOLE_TO_STDOUT=1");
    env.push_back("BENCH_PAGES_DIR=" + pages_dir);
  }
  // The bare window answers the start-up questions as a home without a token or a provider does.
  if (first_start) env.push_back("BENCH_FIRST_START=1");
  const char* awaited = first_start ? kWizardShown : kSignInShown;
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string err_log = (tmp / "stderr.log").string();

  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::int64_t t0 = bench::now_ns();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The page's console lines go to standard error, unbuffered: with the pages, that is read too.
    int err = pages ? out[1] : ::open(err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    // The pages reach for the community service and the gateway; in a network namespace of its own
    // the run stays off the machine's network, and neither side waits on a name lookup.
    std::vector<std::string> args;
    if (mode == Mode::Pages && cfg.private_net) args = {"/usr/bin/unshare", "--net", "--"};
    if (real)
      args = {"/usr/bin/unshare",     "--pid", "--net",     "--mount", "--fork", "--mount-proc",
              "--kill-child=SIGKILL", "--",    kBenchRunner};
    args.push_back(exe);
    if (real) args.insert(args.end(), {kBenchSourceDir, tmp.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  Lines lines(out[0]);
  std::optional<Figures> result;
  std::vector<std::pair<int, ProcStat>> tree;
  Figures f;
  do {
    if (real) {
      // The namespaces are set up first; the clock starts with the program.
      std::optional<std::string> line;
      while ((line = lines.next(120)) && *line != "READY") {
      }
      if (!line) {
        why = "the namespace was not set up within 120 s";
        break;
      }
      if (map_watch) map_watch->arm();
      t0 = bench::now_ns();
      if (::write(in[1], "go\n", 3) != 3) {
        why = std::string("cannot start the program: ") + std::strerror(errno);
        break;
      }
    } else if (mode == Mode::Pages && map_watch) {
      map_watch->arm();
    }
    if (pages) {
      // The line is read as it arrives (the engine writes console lines unbuffered); a pipe adds
      // microseconds to a figure of seconds.
      std::optional<std::string> line;
      while ((line = lines.next(120)) && line->find(awaited) == std::string::npos) {
        if (!f.first_line_ms && line->find("CONSOLE ") != std::string::npos)
          f.first_line_ms = double(bench::now_ns() - t0) / 1e6;
      }
      if (!line) {
        why = std::string("no \"") + awaited + "\" within 120 s";
        break;
      }
      (first_start ? f.wizard_ms : f.signin_ms) = double(bench::now_ns() - t0) / 1e6;
      if (map_watch && map_watch->mapped()) f.mapped_ms = double(map_watch->mapped() - t0) / 1e6;
      tree = tree_of(pid);
      ::kill(pid, SIGKILL);
      result = f;
      break;
    }
    auto first = lines.next_bench(60);
    if (!first || first->rfind("first-script ", 0) != 0) {
      why = "no first-script mark (" + first.value_or("timed out or exited") + ")";
      break;
    }
    f.start_ms = double(std::atoll(first->c_str() + 13) - t0) / 1e6;
    if (frames) {
      std::this_thread::sleep_for(std::chrono::seconds(cfg.idle_s));
      long long ns = 0, gap = 0;
      auto done = ::write(in[1], "go\n", 3) == 3 ? lines.next_bench(600) : std::nullopt;
      if (!done || std::sscanf(done->c_str(), "frames %lld %lld", &ns, &gap) != 2 || ns <= 0) {
        why = "no frame figures (" + done.value_or("timed out or exited") + ")";
        break;
      }
      f.frames_per_s = double(cfg.frames) / (double(ns) / 1e9);
      f.longest_stall_ms = double(gap) / 1e6;
      result = f;
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(cfg.idle_s));
    tree = tree_of(pid);
    long kib = 0;
    unsigned long long ticks = 0;
    for (const auto& [p, st] : tree) {
      kib += pss_kib(p);
      ticks += st.cpu;
    }
    f.cpu_ms = double(ticks) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    f.pss_mib = double(kib) / 1024.0;
    f.processes = int(tree.size());
    if (::write(in[1], "go\n", 3) != 3) {
      why = std::string("cannot signal the start: ") + std::strerror(errno);
      break;
    }
    auto done = lines.next_bench(600);
    long long n = 0, median = 0, p99 = 0;
    if (!done || std::sscanf(done->c_str(), "invoke %lld %lld %lld", &n, &median, &p99) != 3 || n == 0) {
      why = "no invoke figures (" + done.value_or("timed out or exited") + ")";
      break;
    }
    f.median_us = double(median) / 1e3;
    f.p99_us = double(p99) / 1e3;
    result = f;
  } while (false);

  // End the program if it is still there, then any of its children that outlived it.
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  for (int i = 0; i < 50; ++i) {
    bool alive = false;
    for (const auto& [p, was] : tree)
      if (p != pid)
        if (auto st = stat_of(p); st && st->started == was.started) alive = true;
    if (!alive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& [p, was] : tree)
    if (p != pid)
      if (auto st = stat_of(p); st && st->started == was.started) ::kill(p, SIGKILL);
  ::close(out[0]);
  ::close(in[1]);
  if (!result) why += "\n" + tail_of(err_log);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return result;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double median_field(const std::vector<Figures>& runs, double Figures::*field) {
  std::vector<double> v;
  for (const auto& f : runs) v.push_back(f.*field);
  return median_of(v);
}

// The median of the per-round ratios ulmaro / bare of one figure (rounds where bare has none left out).
double paired_of(const std::vector<Figures> (&runs)[2], double Figures::*field) {
  std::vector<double> per_round;
  for (size_t i = 0; i < runs[0].size() && i < runs[1].size(); ++i)
    if (runs[0][i].*field > 0) per_round.push_back(runs[1][i].*field / (runs[0][i].*field));
  return per_round.empty() ? 0 : median_of(per_round);
}

struct Row {
  const char* label;
  double Figures::*field;
  const char* unit;
  double target;  // 0: none
};

void print_row(const std::vector<Figures> (&runs)[2], const Row& r) {
  double bare = median_field(runs[0], r.field), ours = median_field(runs[1], r.field);
  double ratio = bare > 0 ? ours / bare : 0, paired = paired_of(runs, r.field);
  char target[48] = "-";
  if (r.target > 0)
    std::snprintf(target, sizeof target, "<= %.2fx %s", r.target, paired <= r.target ? "(met)" : "(missed)");
  std::printf("%-28s %8.1f %-3s %8.1f %-3s %7.2fx %7.2fx  %s\n", r.label, bare, r.unit, ours, r.unit, ratio,
              paired, target);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--rounds")
      cfg.rounds = value();
    else if (a == "--calls")
      cfg.calls = value();
    else if (a == "--warmup")
      cfg.warmup = value();
    else if (a == "--idle")
      cfg.idle_s = value();
    else if (a == "--frames" && i + 1 < argc)
      cfg.gateway_url = argv[++i];
    else if (a == "--only-real")
      cfg.only_real = true;
    else if (a == "--pages-before" && i + 1 < argc)
      cfg.pages_before = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--calls N] [--warmup N] [--idle SECONDS] [--frames ws://PEER] "
                   "[--only-real] [--pages-before DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  if (cfg.rounds < 1 || cfg.calls < 2 || cfg.warmup < 0 || cfg.idle_s < 0) {
    std::fprintf(stderr, "bench-shell: rounds >= 1, calls >= 2, warmup and idle >= 0\n");
    return 2;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench-shell: no display; run it under xvfb-run -a\n");
    return 2;
  }
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string programs[2] = {(dir / "bench-shell-bare").string(),
                                   (dir / "bench-shell-ulmaro").string()};
  const char* names[2] = {"bare", "ulmaro"};
  MapWatch watch;
  map_watch = &watch;

  std::printf(
      "bench-shell: %d rounds; each run: start, %d s idle, PSS, %d warm-up calls, %d timed round trips\n",
      cfg.rounds, cfg.idle_s, cfg.warmup, cfg.calls);
  // Every round of one kind, alternating which program goes first so that neither always meets a
  // warmer page cache.
  // dirs: the pages each program reads, the built ones unless given.
  auto run_rounds = [&](Mode mode, const std::string(&exes)[2], std::vector<Figures>(&got)[2],
                        const std::string* dirs = nullptr) {
    for (int round = 0; round < cfg.rounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        int which = (round + k) % 2;
        std::string why;
        auto f = run_once(exes[which], cfg, mode, why, dirs ? dirs[which] : std::string(kBenchPagesDir));
        if (!f) {
          std::fprintf(stderr, "bench-shell: %s failed: %s\n", names[which], why.c_str());
          return false;
        }
        if (mode == Mode::Real)
          std::printf(
              "  round %d %-6s window mapped %8.1f ms  first page line %8.1f ms  sign-in form %8.1f ms\n",
              round + 1, names[which], f->mapped_ms, f->first_line_ms, f->signin_ms);
        else if (mode == Mode::FirstStart)
          std::printf(
              "  round %d %-6s window mapped %8.1f ms  first page line %8.1f ms  wizard form %8.1f ms\n",
              round + 1, names[which], f->mapped_ms, f->first_line_ms, f->wizard_ms);
        else if (mode == Mode::Pages)
          std::printf("  round %d %-6s first page line %8.1f ms  sign-in form shown %8.1f ms\n", round + 1,
                      names[which], f->first_line_ms, f->signin_ms);
        else if (mode == Mode::Frames)
          std::printf("  round %d %-6s %d frames: %9.0f frames/s, longest main-loop stall %6.1f ms\n",
                      round + 1, names[which], cfg.frames, f->frames_per_s, f->longest_stall_ms);
        else
          std::printf(
              "  round %d %-6s start %7.1f ms  PSS %6.1f MiB (%d processes, CPU %5.0f ms)  invoke median "
              "%6.1f us  p99 %7.1f us\n",
              round + 1, names[which], f->start_ms, f->pss_mib, f->processes, f->cpu_ms, f->median_us,
              f->p99_us);
        std::fflush(stdout);
        got[which].push_back(*f);
      }
    }
    return true;
  };
  // An earlier build of the pages against the built ones, both in the bare window.
  if (!cfg.pages_before.empty()) {
    const std::string bare_twice[2] = {programs[0], programs[0]};
    const std::string dirs[2] = {cfg.pages_before, kBenchPagesDir};
    names[0] = "before";
    names[1] = "after";
    std::printf("\nthe pages of %s (before) against %s (after), both in the bare window:\n",
                cfg.pages_before.c_str(), kBenchPagesDir);
    std::fflush(stdout);
    cfg.private_net = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0;
    std::vector<Figures> split[2];
    if (!run_rounds(Mode::Pages, bare_twice, split, dirs)) return 1;
    std::printf("%-28s %12s %12s %8s %8s  %s\n", "figure", "before", "after", "ratio", "paired", "target");
    print_row(split, {"start -> first page line", &Figures::first_line_ms, "ms", 0});
    print_row(split, {"start -> sign-in form shown", &Figures::signin_ms, "ms", 0});
    names[0] = "bare";
    names[1] = "ulmaro";
    cfg.private_net = false;
  }

  std::vector<Figures> got[2];
  if (!cfg.only_real && !run_rounds(Mode::Window, programs, got)) return 1;

  const Row rows[] = {
      {"start -> first page script", &Figures::start_ms, "ms", 1.10},
      {"process-tree PSS, idle", &Figures::pss_mib, "MiB", 1.10},
      // Not a target: CPU time spent until idle is steadier than the start-up time on a loaded machine.
      {"tree CPU time until idle", &Figures::cpu_ms, "ms", 0},
      {"invoke round trip, median", &Figures::median_us, "us", 1.05},
      {"invoke round trip, p99", &Figures::p99_us, "us", 0},
  };
  std::printf(
      "\nmedians over %d rounds; paired = median of the per-round ratios (the two runs of a round are back\n"
      "to back, so they share the machine's load; targets are judged on it)\n"
      "%-28s %12s %12s %8s %8s  %s\n",
      cfg.rounds, "figure", "bare", "ulmaro", "ratio", "paired", "target");
  if (!cfg.only_real)
    for (const auto& r : rows) print_row(got, r);

  // The application's pages up to the sign-in form, the same rounds again.
  const std::string page_programs[2] = {programs[0], (dir / "bench-shell-ulmaro-pages").string()};
  cfg.private_net = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0;
  std::printf("\nthe application's pages (%s): start -> sign-in form painted and free for input; %s\n",
              kBenchPagesDir,
              cfg.private_net ? "each run in a network namespace of its own" : "on this machine's network");
  std::fflush(stdout);
  std::vector<Figures> pages[2];
  if (!cfg.only_real) {
    if (!run_rounds(Mode::Pages, page_programs, pages)) return 1;
    print_row(pages, {"start -> sign-in form shown", &Figures::signin_ms, "ms", 1.15});
  }

  // The real start: the application as a user starts it, against the bare window with the same pages,
  // both from the same namespace set-up.
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    std::printf("\nthe real start: skipped (needs root for private pid, network and mount namespaces)\n");
  } else {
    const std::string real_programs[2] = {programs[0], kBenchUlmaro};
    names[1] = "real";
    std::printf(
        "\nthe real start (%s, its clean-ups and gateway start in private namespaces, a stand-in gateway\n"
        "runtime beside it) against the bare window with the same pages:\n",
        kBenchUlmaro);
    std::fflush(stdout);
    std::vector<Figures> real[2];
    if (!run_rounds(Mode::Real, real_programs, real)) return 1;
    std::printf("%-28s %12s %12s %8s %8s  %s\n", "figure", "bare", "real", "ratio", "paired", "target");
    print_row(real, {"start -> window mapped", &Figures::mapped_ms, "ms", 0});
    print_row(real, {"start -> first page line", &Figures::first_line_ms, "ms", 0});
    print_row(real, {"start -> sign-in form shown", &Figures::signin_ms, "ms", 1.15});

    std::printf(
        "\na new user's first start (a fresh home: no gateway token, no model provider), the same way, up\n"
        "to the first-start wizard's form:\n");
    std::fflush(stdout);
    std::vector<Figures> first[2];
    if (!run_rounds(Mode::FirstStart, real_programs, first)) return 1;
    std::printf("%-28s %12s %12s %8s %8s  %s\n", "figure", "bare", "real", "ratio", "paired", "target");
    print_row(first, {"start -> window mapped", &Figures::mapped_ms, "ms", 0});
    print_row(first, {"start -> first page line", &Figures::first_line_ms, "ms", 0});
    print_row(first, {"start -> wizard form shown", &Figures::wizard_ms, "ms", 1.15});
    names[1] = "ulmaro";
  }
  if (cfg.gateway_url.empty()) return 0;

  // Forwarded frames: the shell's gateway client through the window to the page's listener, against
  // the bare window handing the page the same frames in batches of the same size.
  std::vector<Figures> fr[2];
  if (!run_rounds(Mode::Frames, programs, fr)) return 1;
  double ours = median_field(fr[1], &Figures::frames_per_s),
         stall = median_field(fr[1], &Figures::longest_stall_ms);
  std::printf("%-28s %8.0f /s  %8.0f /s %7.2fx %7.2fx  >= 100000/s %s\n", "forwarded frames to the page",
              median_field(fr[0], &Figures::frames_per_s), ours,
              ours / median_field(fr[0], &Figures::frames_per_s), paired_of(fr, &Figures::frames_per_s),
              ours >= 100000 ? "(met)" : "(missed)");
  std::printf("%-28s %8.1f ms  %8.1f ms %18s  <= 50 ms %s\n", "longest main-loop stall",
              median_field(fr[0], &Figures::longest_stall_ms), stall, "", stall <= 50 ? "(met)" : "(missed)");
  return 0;
}