// Decision logic of gateway start and stop against recording stubs of pgrep, kill, lsof, fuser,
// npm and systemctl: nothing here signals a process it did not start or touches system folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "commands/context.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

namespace {

const std::vector<std::string> kTools{"lsof", "fuser", "pgrep", "kill", "npm", "systemctl"};

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A listener on 127.0.0.1:`port` standing in for a gateway's HTTP server: it answers every request
// with `answer` (nothing: it never accepts, as a stopped gateway whose port still takes connections
// into the kernel's backlog) and keeps the request lines it read.
class HealthListener {
 public:
  HealthListener(std::uint16_t port, std::optional<std::string> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      ADD_FAILURE() << "cannot listen on " << port;
    if (answer_) thread_ = std::thread([this] { serve(); });
  }
  ~HealthListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[512];
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(in.substr(0, in.find("\r\n")));
      }
      (void)!::write(c, answer_->data(), answer_->size());
      ::close(c);
    }
  }
  int fd_ = -1;
  std::optional<std::string> answer_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A process in a test's process table, by its command line (the arguments, each ended by a NUL).
void write_cmdline(const fs::path& proc, const std::string& pid, const std::vector<std::string>& args) {
  std::string bytes;
  for (const auto& a : args) bytes += a + '\0';
  write_text(proc / pid / "cmdline", bytes);
}
// The gateway's command line once it runs: its process title, then the rest of its arguments' room
// as NULs.
const std::vector<std::string> kTitled{"openclaw-gateway", "", "", "", "", "", "", ""};
const std::vector<std::string> kEntry{"/opt/app/runtime/node/bin/node",
                                      "/opt/app/runtime/openclaw/openclaw.mjs", "gateway", "run",
                                      "--allow-unconfigured"};

// Stubs first (and alone) on PATH, a temporary HOME, a pretend executable, unit files in a temporary
// folder and a port nobody listens on.
class GatewayProcess : public ::testing::Test {
 protected:
  TempHome t{{.home = "home"}};
  StubTools stubs{kTools};
  std::string own = std::to_string(::getpid());

  void SetUp() override {
    auto& s = supervisor_settings();
    s.port = free_port();
    s.stop_probe_interval = std::chrono::milliseconds(10);
    s.system_unit_files = {t / "etc/openclaw.service", t / "lib/openclaw.service"};
    s.executable = t / "app/ulmaro";
    s.proc = t / "no-proc";
  }
  void TearDown() override { supervisor_settings() = SupervisorSettings{}; }
  std::string port() const { return std::to_string(supervisor_settings().port); }
  // The runtime's node: only its path is compared with a process's program.
  fs::path runtime_node() {
    const fs::path node = t / "app/runtime/node/bin/node";
    fs::create_directories(node.parent_path());
    write_text(node, "");
    return node;
  }
  // A process as the start-up and the stops read it under PROC: its state and parent, its program, its
  // command line (none when empty).
  static void fake_process(const fs::path& proc, const std::string& pid, const std::string& parent,
                           const fs::path& exe, const std::vector<std::string>& cmdline, char state = 'S') {
    write_text(proc / pid / "stat",
               pid + " (node) " + state + " " + parent + " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0\n");
    fs::create_symlink(exe, proc / pid / "exe");
    if (!cmdline.empty()) write_cmdline(proc, pid, cmdline);
  }
};

}  // namespace

TEST_F(GatewayProcess, StopsEveryGatewayButNeverItselfOrWhatIsNotAPid) {
  for (const char* pid : {"123", "456", "789"}) write_cmdline(t / "no-proc", pid, kTitled);
  write_cmdline(t / "no-proc", own, kEntry);
  stubs.answer("pgrep -f openclaw.mjs gateway", 0, " 123 \\n+456\\n" + own + "\\nabc\\n0\\n-7\\n");
  stubs.answer("pgrep -f openclaw-gateway", 0, "789\\n123\\n");
  auto log = captured_log([] { kill_legacy_gateway_processes(KeepGateway::None); });
  // None of them runs (no process table here): SIGTERM only, nothing left to kill after it.
  EXPECT_EQ(stubs.calls(), (Calls{"pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway", "kill 123",
                                  "kill +456", "kill 789"}));
  EXPECT_NE(log.find("kill_legacy_gateway: stopping gateway pid +456"), std::string::npos) << log;
}

TEST_F(GatewayProcess, SingleInstanceTerminatesOldCopiesThenGateways) {
  stubs.answer("pgrep -x corvel", 0, "321\\n" + own + "\\n");
  auto log = captured_log([] { ensure_single_instance(); });
  EXPECT_EQ(stubs.calls(), (Calls{"pgrep -x corvel", "kill 321", "pgrep -f openclaw.mjs gateway",
                                  "pgrep -f openclaw-gateway"}));
  EXPECT_NE(log.find("ensure_single_instance: killed old corvel pid 321"), std::string::npos) << log;
}

// Every path that stops gateways: SIGTERM to each, a wait on their ends, SIGKILL only to the one
// still running when the grace is over. The process table is the test's own: the stub kill ends the
// processes that obey SIGTERM by taking them out of it.
TEST_F(GatewayProcess, StopsWithSigtermAndKillsOnlyWhatOutlivesTheGrace) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    std::vector<std::pair<std::string, std::string>> answers;  // command line, output
    Calls before;                                              // the calls that find the processes
  };
  const std::string p = port();
  const std::string lsof = "lsof -ti:" + p + " -sTCP:LISTEN";
  const Case cases[] = {
      {"start-up sweep",
       [] { kill_legacy_gateway_processes(KeepGateway::None); },
       {{"pgrep -f openclaw.mjs gateway", "123\\n"}, {"pgrep -f openclaw-gateway", "456\\n"}},
       {"pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway"}},
      {"listeners", [] { stop_gateway_process(); }, {{lsof, "123\\n456\\n"}}, {lsof}},
      {"holders of the port",
       [] { stop_gateway_process(); },
       {{"fuser " + p + "/tcp", " 123 456"}},
       {lsof, "fuser " + p + "/tcp"}},
      {"entry scripts",
       [] { stop_gateway_process(); },
       {{"pgrep -f openclaw.mjs gateway", "123\\n456\\n"}},
       {lsof, "fuser " + p + "/tcp", "pgrep -f openclaw.mjs gateway"}},
  };
  supervisor_settings().stop_grace = std::chrono::milliseconds(300);
  const fs::path proc = t / "proc";
  supervisor_settings().proc = proc;
  write_text(stubs.dir() / "kill", "#!/bin/sh\necho \"kill $*\" >> '" + stubs.log_path().string() + "'\n" +
                                       "[ \"$1\" = 123 ] && /bin/rm -r '" + (proc / "123").string() +
                                       "'\nexit 0\n");
  fs::permissions(stubs.dir() / "kill", fs::perms::owner_all);
  for (const auto& c : cases) {
    fs::remove(stubs.log_path());
    for (const auto& line : {lsof, "fuser " + p + "/tcp", std::string("pgrep -f openclaw.mjs gateway"),
                             std::string("pgrep -f openclaw-gateway")})
      stubs.answer(line, 1, "");
    for (const auto& [line, out] : c.answers) stubs.answer(line, 0, out);
    for (const char* pid : {"123", "456"}) {
      write_text(proc / pid / "stat",
                 std::string(pid) + " (node) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n");
      write_cmdline(proc, pid, kEntry);
    }
    const auto began = std::chrono::steady_clock::now();
    auto log = captured_log(c.stop);
    Calls want = c.before;
    for (const char* call : {"kill 123", "kill 456", "kill -9 456"}) want.push_back(call);
    EXPECT_EQ(stubs.calls(), want) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - began, supervisor_settings().stop_grace) << c.name;
    EXPECT_NE(log.find("pid 456 still running 300 ms after SIGTERM, killed"), std::string::npos) << log;
    fs::remove_all(proc);
  }
  // A process that exits on SIGTERM is not waited for any longer than it takes.
  fs::remove(stubs.log_path());
  stubs.answer("pgrep -f openclaw-gateway", 1, "");
  stubs.answer("pgrep -f openclaw.mjs gateway", 0, "123\\n");
  write_text(proc / "123" / "stat", "123 (a) b) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n");
  write_cmdline(proc, "123", kEntry);
  supervisor_settings().stop_grace = std::chrono::seconds(60);
  captured_log([] { kill_legacy_gateway_processes(KeepGateway::None); });
  EXPECT_EQ(stubs.calls(), (Calls{"pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway", "kill 123"}));
}

// What the grace waits on is the process chosen, known by the time it started: once it has ended, a
// new process given its id is never killed. A process stopped by a signal is continued after its
// SIGTERM, so that it ends by it instead of by the kill once the grace is over.
TEST_F(GatewayProcess, TheGraceWaitsOnTheProcessItChoseAndContinuesAStoppedOne) {
  const fs::path proc = t / "proc";
  supervisor_settings().proc = proc;
  supervisor_settings().stop_grace = std::chrono::milliseconds(300);
  stubs.answer("pgrep -f openclaw.mjs gateway", 0, "123\\n");
  stubs.answer("pgrep -f openclaw-gateway", 1, "");
  auto stat = [&](char state, const std::string& start) {
    write_text(proc / "123" / "stat", "123 (node) " + std::string(1, state) +
                                          " 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + start + " 0 0\n");
  };
  struct Case {
    const char* name;
    char state;
    std::string on_sigterm, on_sigcont;  // what the stub kill does to the process table
    Calls want;
  };
  const std::string reuse = "printf '123 (sleep) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9999 0 0\\n' > '" +
                            (proc / "123" / "stat").string() + "'";
  const std::string end = "/bin/rm -r '" + (proc / "123").string() + "'";
  const Case cases[] = {
      {"ended on SIGTERM, its id taken by another process at once", 'S', reuse, "", {"kill 123"}},
      {"stopped, ends once continued", 'T', "", end, {"kill 123", "kill -CONT 123"}},
      {"stopped, ignores SIGTERM once continued", 'T', "", "", {"kill 123", "kill -CONT 123", "kill -9 123"}},
      {"under a debugger (SIGCONT would not end that stop)", 't', "", "", {"kill 123", "kill -9 123"}},
  };
  for (const auto& c : cases) {
    fs::remove(stubs.log_path());
    stat(c.state, "4242");
    write_cmdline(proc, "123", kEntry);
    write_text(stubs.dir() / "kill", "#!/bin/sh\necho \"kill $*\" >> '" + stubs.log_path().string() + "'\n" +
                                         "[ \"$*\" = 123 ] && { " +
                                         (c.on_sigterm.empty() ? ":" : c.on_sigterm) +
                                         "; }\n[ \"$*\" = '-CONT 123' ] && { " +
                                         (c.on_sigcont.empty() ? ":" : c.on_sigcont) + "; }\nexit 0\n");
    fs::permissions(stubs.dir() / "kill", fs::perms::owner_all);
    auto log = captured_log([] { kill_legacy_gateway_processes(KeepGateway::None); });
    EXPECT_EQ(stubs.calls(), (Calls{"pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway"} + c.want))
        << c.name << "\n"
        << log;
    fs::remove_all(proc);
  }
}

// The sweeps by command line stop gateways only: the gateway under its own process title, a program
// named so, an entry script's gateway command; never a user's other commands of the entry script or a
// program whose arguments merely hold a pattern.
TEST_F(GatewayProcess, SweepsStopOnlyWhatRunsAGateway) {
  const fs::path proc = t / "no-proc";
  const std::string script = "/home/u/.local/lib/openclaw/openclaw.mjs";
  const std::vector<std::pair<std::vector<std::string>, bool>> processes{
      {kTitled, true},
      {{"/opt/openclaw/bin/openclaw-gateway", "--port", "18789"}, true},
      {kEntry, true},
      {{"/usr/bin/node", "--no-warnings", script, "gateway"}, true},
      {{"node", script, "gateway", "--port", "18789"}, true},
      {{"node", "--require", "/home/u/hook.cjs", script, "gateway", "run"}, true},
      {{"node", script, "gateway", "call", "health"}, false},
      {{"node", script, "gateway", "status"}, false},
      {{"node", script, "agents", "list", "--json"}, false},
      {{"tail", "-f", "/home/u/logs/openclaw-gateway.log"}, false},
      {{"systemctl", "--user", "status", "openclaw-gateway"}, false},
      {{"vim", "notes on openclaw.mjs gateway"}, false},
      {{"/usr/bin/openclaw-gateway-helper"}, false},
  };
  std::string listed;
  Calls want;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const std::string pid = std::to_string(200 + i);
    write_cmdline(proc, pid, processes[i].first);
    listed += pid + "\\n";
    if (processes[i].second) want.push_back("kill " + pid);
  }
  listed += "299\\n";  // ended before its command line was read
  stubs.answer("pgrep -f openclaw.mjs gateway", 0, listed);
  stubs.answer("pgrep -f openclaw-gateway", 1, "");
  captured_log([] { kill_legacy_gateway_processes(KeepGateway::None); });
  EXPECT_EQ(stubs.calls(), (Calls{"pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway"} + want));

  // The last stage of a stop of the port's holder, by the entry script's pattern.
  fs::remove(stubs.log_path());
  stubs.answer("lsof -ti:" + port() + " -sTCP:LISTEN", 1, "");
  stubs.answer("fuser " + port() + "/tcp", 1, "");
  captured_log([] { stop_gateway_process(); });
  EXPECT_EQ(stubs.calls(), (Calls{"lsof -ti:" + port() + " -sTCP:LISTEN", "fuser " + port() + "/tcp",
                                  "pgrep -f openclaw.mjs gateway"} +
                            want));
}

// At start-up the runtime's own gateway listening on the port keeps running, with the launcher that
// started it and what it started, as long as it answers its health check; a gateway of another
// install, a second one of ours that does not listen, or ours listening without answering, is stopped.
// With nothing listening, the runtime's gateways on their way up (or restarting themselves) keep
// running too, but never one stopped by a signal.
TEST_F(GatewayProcess, StartUpKeepsTheRuntimesListeningGatewayOnlyWhileItAnswers) {
  const fs::path proc = t / "proc";
  supervisor_settings().proc = proc;
  supervisor_settings().health_time_limit = std::chrono::milliseconds(300);
  const fs::path ours = runtime_node(), elsewhere = "/usr/bin/node";
  auto process = [&](const std::string& pid, const std::string& parent, const fs::path& exe,
                     const std::vector<std::string>& cmdline,
                     char state = 'S') { fake_process(proc, pid, parent, exe, cmdline, state); };
  process("554", "1", ours, kEntry);       // the launcher that started it
  process("555", "554", ours, kTitled);    // listening
  process("556", "555", ours, kTitled);    // a worker it started
  process("600", "1", elsewhere, kEntry);  // another install's gateway
  process("601", "1", ours, kEntry);       // ours, not listening
  process("602", "1", ours, kEntry, 'T');  // ours, stopped by a signal before it listened
  const std::string lsof = "lsof -ti:" + port() + " -sTCP:LISTEN";
  stubs.answer("pgrep -f openclaw.mjs gateway", 0, "554\\n600\\n601\\n602\\n");
  stubs.answer("pgrep -f openclaw-gateway", 0, "555\\n556\\n");
  const std::string live =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true,\"status\":\"live\"}";
  struct Case {
    const char* name;
    std::string listener;
    bool migrated;
    std::optional<std::optional<std::string>> health;  // no listener; one that never accepts; its answer
    Calls stopped;
  };
  // The stopped one is continued after its SIGTERM, so that it acts on it.
  const Calls everything{"kill 554",       "kill 600", "kill 601", "kill 602",
                         "kill -CONT 602", "kill 555", "kill 556"};
  const Calls health_failed{"kill 555", "kill 554",       "kill 600", "kill 601",
                            "kill 602", "kill -CONT 602", "kill 556"};
  const Case cases[] = {
      {"ours listens and answers",
       "555",
       true,
       std::optional<std::string>(live),
       {"kill 600", "kill 601", "kill 602", "kill -CONT 602"}},
      {"another install listens", "600", true, std::optional<std::string>(live), everything},
      // A new version's migration runs before its first start: the running gateway has to go.
      {"ours listens, its version not migrated yet", "555", false, std::optional<std::string>(live),
       everything},
      // Stopped (SIGSTOP) or hung: the kernel still takes connections; it answers nothing.
      {"ours listens, accepts and answers nothing", "555", true, std::optional<std::string>(), health_failed},
      {"ours listens, answers the check with a failure", "555", true,
       std::optional<std::string>("HTTP/1.1 503 Service Unavailable\r\n\r\n"), health_failed},
      {"ours listens elsewhere, nothing on 127.0.0.1", "555", true, std::nullopt, health_failed},
      // Restarting itself in its own process, or just started by another process of ours: the next
      // connect waits for it.
      {"nothing listens, ours on its way up",
       "",
       true,
       std::nullopt,
       {"kill 600", "kill 602", "kill -CONT 602"}},
  };
  supervisor_settings().stop_grace = std::chrono::milliseconds(0);
  const fs::path marker = corvel_config_dir() / ("doctor_" + bundled_openclaw_version());
  for (const auto& c : cases) {
    fs::remove(stubs.log_path());
    fs::remove(marker);
    if (c.migrated) write_text(marker, "");
    stubs.answer(lsof, 0, c.listener + "\\n");
    std::optional<HealthListener> listener;
    if (c.health) listener.emplace(supervisor_settings().port, *c.health);
    auto log = captured_log([] { ensure_single_instance(); });
    auto calls = stubs.calls();
    Calls kills;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(kills), [](const std::string& call) {
      return call.starts_with("kill ") && !call.starts_with("kill -9");
    });
    EXPECT_EQ(kills, c.stopped) << c.name << "\n" << log;
    const bool kept = std::find(kills.begin(), kills.end(), "kill 555") == kills.end();
    const std::string kept_line = c.listener.empty()
                                      ? "kill_legacy_gateway: kept the runtime's gateway running without "
                                        "listening yet, pid 555"
                                      : "kill_legacy_gateway: kept the runtime's listening gateway pid 555";
    EXPECT_EQ(log.find(kept_line) != std::string::npos, kept) << c.name << "\n" << log;
    if (c.listener == "555" && c.migrated && !kept) {
      EXPECT_NE(
          log.find("kill_legacy_gateway: the runtime's listening gateway pid 555 did not answer its health "
                   "check within 300 ms, stopping it"),
          std::string::npos)
          << c.name << "\n"
          << log;
    }
    if (listener && *c.health && c.listener == "555" && c.migrated) {
      EXPECT_EQ(listener->requests(), (std::vector<std::string>{"GET /healthz HTTP/1.1"})) << c.name;
    }
  }
}

// A start that finds nothing listening but the runtime's gateway running (restarting itself in its own
// process, or just started by another process of ours) leaves it to the caller to wait for, and stops and
// spawns nothing; one stopped by a signal, another install's, or the one whose start this process saw
// refused (on its way out) is stopped as before, and the start goes on to a spawn of its own.
TEST_F(GatewayProcess, AStartWaitsForTheRuntimesGatewayOnItsWayUpInsteadOfStoppingIt) {
  const fs::path proc = t / "proc";
  supervisor_settings().proc = proc;
  supervisor_settings().stop_grace = std::chrono::milliseconds(0);
  const fs::path ours = runtime_node();
  struct Case {
    const char* name;
    char state;
    bool ours;
    bool refused;  // this process's last start of it was refused
    bool waited_for;
  };
  const Case cases[] = {
      {"ours, on its way up", 'S', true, false, true},
      {"ours, stopped by a signal", 'T', true, false, false},
      {"another install's", 'S', false, false, false},
      {"ours, its start refused", 'S', true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(proc);
    fs::remove(stubs.log_path());
    fake_process(proc, "601", "1", c.ours ? ours : fs::path("/usr/bin/node"), kEntry, c.state);
    stubs.answer("pgrep -f openclaw.mjs gateway", 0, "601\\n");
    forget_gateway_refusal();
    if (c.refused) {
      note_gateway_migration_start();
      note_gateway_spawn();
      note_gateway_pid(601);
      fs::create_directories(t / "home/.ulmaro/logs");
      std::ofstream(t / "home/.ulmaro/logs/gateway.log", std::ios::app)
          << "OpenClaw plugin migration inputs changed during startup convergence; refusing to report the "
             "gateway ready.\n";
    }
    App app;
    std::optional<StartedGateway> found;
    auto log = captured_log([&] { found = ensure_gateway_running(app.events); });
    auto calls = stubs.calls();
    const bool stopped = std::find(calls.begin(), calls.end(), "kill 601") != calls.end();
    EXPECT_EQ(stopped, !c.waited_for) << log;
    if (c.waited_for) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->pid, 601);
      EXPECT_FALSE(found->spawned);
      EXPECT_NE(log.find("ensure_gateway_running: the runtime's gateway pid 601 runs without listening yet"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("spawning"), std::string::npos) << log;
    } else {
      // It goes on to a spawn, which this runtime folder cannot make.
      EXPECT_FALSE(found);
      EXPECT_NE(log.find("ensure_gateway_running: openclaw.mjs not found"), std::string::npos) << log;
    }
  }
}

// A connect that finds the gateway on the port hung stops it only when it is the runtime's own listening
// gateway, as the start-up recognises one (continued when a signal stopped it); a listener of another
// program, or any listener without a runtime folder, is never signalled.
TEST_F(GatewayProcess, AHungGatewayIsStoppedOnlyWhenItIsTheRuntimesListener) {
  const fs::path proc = t / "proc";
  supervisor_settings().proc = proc;
  supervisor_settings().stop_grace = std::chrono::milliseconds(0);
  const std::string lsof = "lsof -ti:" + port() + " -sTCP:LISTEN";
  stubs.answer(lsof, 0, "555\\n");
  struct Case {
    const char* name;
    bool runtime;  // the runtime folder is there
    bool ours;     // the listener's program lies in it
    char state;    // as its stat line shows it
    bool stopped;
    Calls calls;
  };
  const Case cases[] = {
      {"the runtime's gateway", true, true, 'S', true, {lsof, "kill 555", "kill -9 555"}},
      {"the runtime's gateway, stopped by a signal",
       true,
       true,
       'T',
       true,
       {lsof, "kill 555", "kill -CONT 555", "kill -9 555"}},
      {"another program's listener", true, false, 'S', false, {lsof}},
      {"no runtime folder", false, true, 'S', false, {}},
  };
  for (const auto& c : cases) {
    fs::remove(stubs.log_path());
    fs::remove_all(proc);
    fs::remove_all(t / "app/runtime");
    if (c.runtime) runtime_node();
    fake_process(proc, "555", "1", c.ours ? t / "app/runtime/node/bin/node" : fs::path("/usr/bin/node"), {},
                 c.state);
    bool stopped = false;
    auto log = captured_log([&] { stopped = stop_hung_gateway(); });
    EXPECT_EQ(stopped, c.stopped) << c.name;
    // The stub kill ends nothing: once the grace is over, SIGKILL.
    EXPECT_EQ(stubs.calls(), c.calls) << c.name << "\n" << log;
  }
}

TEST_F(GatewayProcess, StopTriesLsofThenFuserThenPgrep) {
  write_cmdline(t / "no-proc", "77", kEntry);
  struct Case {
    const char* name;
    int lsof_status;
    std::string lsof_out;
    int fuser_status;
    Calls want;
  };
  const std::string p = port();
  const Case cases[] = {
      {"lsof finds listeners", 0, "11\\n12\\n", 1, {"lsof -ti:" + p + " -sTCP:LISTEN", "kill 11", "kill 12"}},
      {"lsof finds nothing, fuser finds a holder",
       1,
       "",
       0,
       {"lsof -ti:" + p + " -sTCP:LISTEN", "fuser " + p + "/tcp", "kill 31"}},
      {"lsof succeeds with empty output",
       0,
       "\\n",
       0,
       {"lsof -ti:" + p + " -sTCP:LISTEN", "fuser " + p + "/tcp", "kill 31"}},
      {"both fail, pgrep",
       1,
       "",
       1,
       {"lsof -ti:" + p + " -sTCP:LISTEN", "fuser " + p + "/tcp", "pgrep -f openclaw.mjs gateway",
        "kill 77"}},
  };
  for (const auto& c : cases) {
    fs::remove(stubs.log_path());
    stubs.answer("lsof -ti:" + p + " -sTCP:LISTEN", c.lsof_status, c.lsof_out);
    stubs.answer("fuser " + p + "/tcp", c.fuser_status, c.fuser_status == 0 ? " 31e" : "");
    stubs.answer("pgrep -f openclaw.mjs gateway", 0, "77\\r\\n" + own + "\\n");
    captured_log([] { stop_gateway_process(); });
    EXPECT_EQ(stubs.calls(), c.want) << c.name;
  }
}

TEST_F(GatewayProcess, BundledMeansTheListenerRunsFromTheRuntimeFolder) {
  supervisor_settings().proc = "/proc";  // read only for the listeners' programs here
  // No runtime folder: true without asking lsof.
  EXPECT_TRUE(gateway_is_bundled());
  EXPECT_TRUE(stubs.calls().empty());

  fs::create_directories(t / "app/runtime/node/bin");
  fs::copy_file("/bin/sleep", t / "app/runtime/node/bin/node");
  auto inside = spawn_detached((t / "app/runtime/node/bin/node").string(), {"30"});
  ASSERT_TRUE(inside.ok());
  const std::string lsof = "lsof -ti:" + port() + " -sTCP:LISTEN";

  stubs.answer(lsof, 0, "999999999 " + own + "\\n");
  EXPECT_FALSE(gateway_is_bundled()) << "this test program does not run from the runtime folder";
  stubs.answer(lsof, 1, "x " + std::to_string(*inside) + "\\n");
  for (int i = 0;
       i < 200 && fs::read_symlink("/proc/" + std::to_string(*inside) + "/exe").filename() != "node"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gateway_is_bundled());
  stubs.remove("lsof");
  EXPECT_TRUE(gateway_is_bundled()) << "without lsof any listener is kept";
  ::kill(*inside, SIGKILL);  // started by this test
}

TEST_F(GatewayProcess, LegacyCleanupUninstallsTheGlobalPackageAndUnits) {
  fs::create_directories(t / "npmroot/openclaw/bin");
  write_text(t / "etc/openclaw.service", "");
  write_text(t / "home/.config/systemd/user/openclaw.service", "");
  stubs.answer("npm root -g", 0, (t / "npmroot").string() + "\\n");
  auto log = captured_log([] { cleanup_legacy_gateway(); });
  EXPECT_EQ(stubs.calls(),
            (Calls{"npm root -g", "npm uninstall -g openclaw", "systemctl --user stop openclaw",
                   "systemctl --user disable openclaw", "systemctl --user stop openclaw-gateway",
                   "systemctl --user disable openclaw-gateway"}));
  EXPECT_FALSE(fs::exists(t / "npmroot/openclaw"));
  EXPECT_FALSE(fs::exists(t / "etc/openclaw.service"));
  EXPECT_FALSE(fs::exists(t / "home/.config/systemd/user/openclaw.service"));
  EXPECT_NE(log.find("cleanup_legacy_gateway: removed npm global openclaw (" +
                     (t / "npmroot/openclaw").string() + ")"),
            std::string::npos);
  EXPECT_NE(log.find("cleanup_legacy_gateway: removed " + (t / "etc/openclaw.service").string()),
            std::string::npos);

  // "undefined" names no folder: nothing under the npm root is touched, the units are still handled.
  fs::remove(stubs.log_path());
  fs::create_directories(t / "npmroot/openclaw");
  stubs.answer("npm root -g", 0, "undefined\\n");
  captured_log([] { cleanup_legacy_gateway(); });
  EXPECT_EQ(stubs.calls().size(), 5u);
  EXPECT_TRUE(fs::exists(t / "npmroot/openclaw"));
}

TEST_F(GatewayProcess, WithoutRuntimeFolderNothingIsStarted) {
  App app;
  auto log = captured_log([&] { ensure_gateway_running(app.events); });
  EXPECT_NE(log.find("ensure_gateway_running: bundled node not found"), std::string::npos) << log;
  EXPECT_EQ(stubs.calls(),
            (Calls{"npm root -g", "systemctl --user stop openclaw", "systemctl --user disable openclaw",
                   "systemctl --user stop openclaw-gateway", "systemctl --user disable openclaw-gateway",
                   "pgrep -f openclaw.mjs gateway", "pgrep -f openclaw-gateway"}));
  EXPECT_FALSE(fs::exists(t / "home/.ulmaro/logs/gateway.log"));
}

// The stand-in gateway started from a runtime folder on a free port: started once (the start answers
// its process id, for the connect to follow), output in gateway.log, no inherited descriptors, and kept
// by a second call, which answers none.
TEST_F(GatewayProcess, StartsTheRuntimeGatewayOnceAndKeepsIt) {
  ToolOptions outer;
  outer.env["PATH"] = stubs.outer_path();
  auto make = run_tool(
      "/bin/bash",
      {std::string(ULMARO_SOURCE_DIR) + "/tests/standins/gateway/make-runtime.sh", (t / "app").string()},
      outer);
  ASSERT_TRUE(make.ok() && make->success()) << (make.ok() ? make->err : make.error());
  // It ends itself after a minute, so a failing test never leaves it behind.
  write_text(t / "app/runtime/openclaw/standin.json",
             nlohmann::json{{"port", supervisor_settings().port}, {"exitAfterMs", 60000}}.dump());
  // A descriptor the gateway must not inherit, as the application's lock file would be.
  fs::create_directories(t / "home/.ulmaro");
  // The version counts as migrated, so the start is all this test sees.
  write_text(t / "home/.ulmaro/doctor_0.0.0-standin", "0.0.0-standin");
  int lock = ::open((t / "home/.ulmaro/ulmaro.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);

  App app;
  std::optional<StartedGateway> spawned;
  auto log = captured_log([&] { spawned = ensure_gateway_running(app.events); });
  ::close(lock);
  EXPECT_NE(log.find("ensure_gateway_running: spawning bundled gateway (" +
                     (t / "app/runtime/node/bin/node").string() + " " +
                     (t / "app/runtime/openclaw/openclaw.mjs").string() + ")"),
            std::string::npos)
      << log;
  for (int i = 0; i < 1000 && !accepts(supervisor_settings().port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(accepts(supervisor_settings().port));

  auto journal = read_text(t / "app/runtime/openclaw/journal.jsonl");
  auto start = nlohmann::json::parse(journal.substr(0, journal.find('\n')));
  ASSERT_EQ(start["kind"], "start");
  EXPECT_EQ(start["argv"], (nlohmann::json{"gateway", "run", "--allow-unconfigured"}));
  const std::string pid = std::to_string(start["pid"].get<int>());
  ASSERT_TRUE(spawned);
  EXPECT_EQ(spawned->pid, start["pid"].get<pid_t>());
  EXPECT_TRUE(spawned->spawned);
  for (int i = 0; i < 500 && read_text(t / "home/.ulmaro/logs/gateway.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(read_text(t / "home/.ulmaro/logs/gateway.log").find("listening on 127.0.0.1:" + port()),
            std::string::npos)
      << read_text(t / "home/.ulmaro/logs/gateway.log");

  // Session leader, and nothing but its own files besides 0-2.
  auto stat = read_text("/proc/" + pid + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid);
  for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(fd.path(), ec).string();
    EXPECT_EQ(target.find("ulmaro.lock"), std::string::npos) << fd.path();
    if (target.find(".ulmaro/logs") != std::string::npos) {
      EXPECT_EQ(target, (t / "home/.ulmaro/logs/gateway.log").string());
    }
  }

  // Second start: the listener runs from the runtime folder, so it stays and nothing is killed. A
  // refusal read from the log before (a lock a gateway still ending held) says nothing of this gateway.
  std::ofstream(t / "home/.ulmaro/logs/gateway.log", std::ios::app)
      << "Gateway failed to start: gateway already running (pid 4242); lock timeout after 5000ms\n";
  ASSERT_TRUE(gateway_start_refusal());
  fs::remove(stubs.log_path());
  stubs.answer("lsof -ti:" + port() + " -sTCP:LISTEN", 0, pid + "\\n");
  // The listener's program as the process table shows it, in the table this test sweeps.
  fs::create_directories(t / "no-proc" / pid);
  fs::create_symlink(fs::read_symlink("/proc/" + pid + "/exe"), t / "no-proc" / pid / "exe");
  captured_log([&] { spawned = ensure_gateway_running(app.events); });
  EXPECT_FALSE(spawned);
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);
  auto calls = stubs.calls();
  EXPECT_EQ(calls.back(), "lsof -ti:" + port() + " -sTCP:LISTEN");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pgrep -f openclaw.mjs gateway"), 0);
  journal = read_text(t / "app/runtime/openclaw/journal.jsonl");
  EXPECT_EQ(journal.find("\"kind\":\"start\"", journal.find("\"kind\":\"start\"") + 1), std::string::npos);

  // Stop the gateway this test started (its command line names our temporary folder).
  ASSERT_NE(read_text("/proc/" + pid + "/cmdline").find(t.path.string()), std::string::npos);
  ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(GatewayProcess, ConcurrentStartsRunOneAfterTheOther) {
  // Both calls see the port free; with the start lock their tool calls never interleave.
  App app;
  captured_log([&] {
    std::thread a([&] { ensure_gateway_running(app.events); });
    std::thread b([&] { ensure_gateway_running(app.events); });
    a.join();
    b.join();
  });
  auto calls = stubs.calls();
  ASSERT_EQ(calls.size(), 14u);
  const Calls one{"npm root -g",
                  "systemctl --user stop openclaw",
                  "systemctl --user disable openclaw",
                  "systemctl --user stop openclaw-gateway",
                  "systemctl --user disable openclaw-gateway",
                  "pgrep -f openclaw.mjs gateway",
                  "pgrep -f openclaw-gateway"};
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 7), one);
  EXPECT_EQ(Calls(calls.begin() + 7, calls.end()), one);
}

// The sweep on the way out reaches only children this process marked, and the whole group of each,
// a helper that dropped the mark included; a child of another process's mark keeps running. SIGTERM
// ends them; one that ignores it is killed once the grace is over. Every process here is the test's
// own: the sweep of its own mark reaches nothing else.
TEST_F(GatewayProcess, ExitSweepEndsOwnChildrenWithTheirGroupsOnly) {
  supervisor_settings().proc = "/proc";
  supervisor_settings().stop_grace = std::chrono::milliseconds(300);
  const fs::path helper_file = t / "helper.pid";
  SpawnOptions marked;
  as_gateway_child(marked);
  auto leader = spawn_child("/bin/sh",
                            {"-c", "/usr/bin/env -u ULMARO_GATEWAY_CHILD /bin/sleep 600 & echo $! > '" +
                                       helper_file.string() + "'; exec /bin/sleep 600"},
                            marked);
  ASSERT_TRUE(leader) << leader.error();
  SpawnOptions other = marked;
  other.env["ULMARO_GATEWAY_CHILD"] = own + "0";
  auto foreign = spawn_child("/bin/sleep", {"600"}, other);
  ASSERT_TRUE(foreign) << foreign.error();
  auto stubborn = spawn_child("/bin/sh", {"-c", "trap '' TERM; exec /bin/sleep 600"}, marked);
  ASSERT_TRUE(stubborn) << stubborn.error();
  pid_t helper = 0;
  for (int i = 0; i < 2000 && !helper; ++i) {
    std::istringstream(read_text(helper_file)) >> helper;
    if (!helper) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(helper, 0);
  // Until it has become sleep it is a copy of the shell, still marked.
  const std::string helper_proc = "/proc/" + std::to_string(helper);
  for (int i = 0; i < 2000 && !read_text(helper_proc + "/cmdline").starts_with("/bin/sleep"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Once it runs sleep, SIGTERM is ignored.
  const std::string stubborn_proc = "/proc/" + std::to_string(*stubborn);
  for (int i = 0; i < 2000 && !read_text(stubborn_proc + "/cmdline").starts_with("/bin/sleep"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(end_gateway_children(GatewayChildren::Own), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - began, supervisor_settings().stop_grace);
  auto ended = wait_child(*leader);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGTERM);
  auto killed = wait_child(*stubborn);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->signal, SIGKILL);
  // The helper is no child of ours: gone, or a zombie until its new parent collects it.
  auto helper_gone = [&] {
    auto stat = read_text(helper_proc + "/stat");
    auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
  };
  for (int i = 0; i < 2000 && !helper_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(helper_gone());

  auto still = try_wait_child(*foreign);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value());
  ::kill(*foreign, SIGKILL);
  (void)wait_child(*foreign);
}

// What a group's leader started and left behind when it ended on SIGTERM is given the same chance as
// the leader: SIGTERM, the grace, and only then SIGKILL. Here the leader obeys at once and what it
// left ignores SIGTERM. The processes are the test's own.
TEST_F(GatewayProcess, WhatAGroupLeftBehindGetsSigtermAndTheGraceBeforeSigkill) {
  supervisor_settings().proc = "/proc";
  supervisor_settings().stop_grace = std::chrono::milliseconds(300);
  const fs::path left_file = t / "left.pid";
  SpawnOptions marked;
  as_gateway_child(marked);
  auto leader =
      spawn_child("/bin/sh",
                  {"-c",
                   "/usr/bin/env -u ULMARO_GATEWAY_CHILD /bin/sh -c \"trap '' TERM; exec /bin/sleep "
                   "600\" & echo $! > '" +
                       left_file.string() + "'; exec /bin/sleep 600"},
                  marked);
  ASSERT_TRUE(leader) << leader.error();
  pid_t left = 0;
  for (int i = 0; i < 2000 && !left; ++i) {
    std::istringstream(read_text(left_file)) >> left;
    if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(left, 0);
  // Once both run sleep: the leader obeys SIGTERM, what it left ignores it.
  const std::string left_proc = "/proc/" + std::to_string(left),
                    leader_proc = "/proc/" + std::to_string(*leader);
  for (int i = 0; i < 2000 && !(read_text(left_proc + "/cmdline").starts_with("/bin/sleep") &&
                                read_text(leader_proc + "/cmdline").starts_with("/bin/sleep"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto began = std::chrono::steady_clock::now();
  std::string log;
  log = captured_log([] { EXPECT_EQ(end_gateway_children(GatewayChildren::Own), 1); });
  EXPECT_GE(std::chrono::steady_clock::now() - began, supervisor_settings().stop_grace) << log;
  auto ended = wait_child(*leader);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGTERM);
  const std::string group = std::to_string(*leader), pid = std::to_string(left);
  EXPECT_NE(log.find("end_gateway_children: pid " + pid + " left of group " + group + ", SIGTERM"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("end_gateway_children: pid " + pid + " left of group " + group +
                     " still running 300 ms after SIGTERM, SIGKILL"),
            std::string::npos)
      << log;
  // No child of ours: gone, or a zombie until its new parent collects it.
  auto gone = [&] {
    auto stat = read_text(left_proc + "/stat");
    auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
  };
  for (int i = 0; i < 2000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gone());
}
