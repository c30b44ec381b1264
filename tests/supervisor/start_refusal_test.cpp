// The gateway's own reason for not coming up, read from its output, and the start it makes pointless.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/fd.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

TEST(StartRefusal, TheLastRefusalInTheGatewaysOutput) {
  struct Case {
    const char* log;
    const char* reason;  // nullptr: none
  } cases[] = {
      // As the pinned gateway prints an invalid configuration: the key named, the advice left out.
      {"2026-12-15T09:52:39.733+00:00 [gateway] starting...\n"
       "2026-12-15T09:53:21.650+00:00 Gateway failed to start: Invalid config at "
       "/h/.openclaw/openclaw.json:\n"
       "openclaw.json:1 — models.providers.echo.models[0].contextWindow: Too small: expected number to be "
       ">0\n"
       "Run \"openclaw doctor --fix\" to repair, then retry.\n"
       "If startup is still blocked, inspect the adjacent .bak backup before restoring it manually.\n",
       "Invalid config: openclaw.json:1 — models.providers.echo.models[0].contextWindow: Too small: expected "
       "number "
       "to be >0"},
      {"Gateway failed to start: Invalid config at /h/openclaw.json: channels.wecom: unknown channel id: "
       "wecom\n",
       "Invalid config: channels.wecom: unknown channel id: wecom"},
      {"Gateway failed to start: port 18789 is in use\n", "port 18789 is in use"},
      {"2026-12-15T10:00:00.000+00:00 [gateway] plugin verification failed; refusing to report the gateway "
       "ready\n",
       "plugin verification failed; refusing to report the gateway ready"},
      // The later of two refusals; a start that went on after a warning is none.
      {"Gateway failed to start: first\n2026-12-15T10:00:00.000+00:00 [gateway] OpenClaw startup migrations "
       "did not "
       "complete cleanly; refusing to report the gateway ready\n",
       "OpenClaw startup migrations did not complete cleanly; refusing to report the gateway ready"},
      {"2026-12-15T10:00:00.000+00:00 [reload] config reload skipped (invalid config): channels.wecom: "
       "unknown "
       "channel id: wecom\n2026-12-15T10:00:01.000+00:00 [gateway] listening on ws://127.0.0.1:18789\n",
       nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = gateway_refusal_in_log(c.log);
    EXPECT_EQ(got, c.reason ? std::optional<std::string>(c.reason) : std::nullopt) << c.log;
  }
  // A long list of validation lines is cut on a character boundary.
  std::string many = "Gateway failed to start: Invalid config:\n";
  for (int i = 0; i < 200; ++i) many += "openclaw.json:1 — 键 " + std::to_string(i) + ": 错误\n";
  auto cut = gateway_refusal_in_log(many);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 600u);
  EXPECT_TRUE(cut->starts_with("Invalid config: openclaw.json:1 — 键 0: 错误 openclaw.json:1 — 键 1: 错误"))
      << *cut;
}

TEST(StartRefusal, OnlyWhatTheLastStartPrintedCountsAndOnlyTheSameConfigurationIsRefusedAgain) {
  TempHome home{{.openclaw_home_here = true}};
  const fs::path log = home / ".ulmaro/logs/gateway.log";
  const fs::path config = home / ".openclaw/openclaw.json";
  auto append = [&](const std::string& text) {
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::app) << text;
  };
  write_text(config, R"({"channels":{"wecom":{}}})");
  append("Gateway failed to start: an earlier start\n");

  note_gateway_migration_start();
  note_gateway_spawn();
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);
  EXPECT_EQ(refused_again(), std::nullopt);
  append(
      "2026-12-15T10:00:00.000+00:00 Gateway failed to start: Invalid config at /h/openclaw.json:\n"
      "openclaw.json:1 — channels.wecom: unknown channel id: wecom\n");
  const std::string reason = "Invalid config: openclaw.json:1 — channels.wecom: unknown channel id: wecom";
  EXPECT_EQ(gateway_start_refusal(), reason);
  EXPECT_EQ(refused_again(), reason);

  // Any change of the configuration deserves a start of its own; the reason stays for the diagnostics.
  write_text(config, R"({"channels":{}})");
  EXPECT_EQ(refused_again(), std::nullopt);
  EXPECT_EQ(gateway_start_refusal(), reason);
  // A new start forgets the old reason.
  note_gateway_migration_start();
  note_gateway_spawn();
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);
}

// Which refusals the same inputs would only repeat, in the pinned gateway's own words: an invalid
// configuration alone. A port, lock or state folder held, a database lease, a plugin check and a
// start the gateway asks to be made again may all pass with the same openclaw.json; one that says what it
// read changed while it started (a save during its start) passed as it was written.
TEST(StartRefusal, OnlyAnInvalidConfigurationIsRefusedAgainForTheSameInputs) {
  struct Case {
    const char* printed;
    bool final;
    bool now = false;  // a start made at once is not refused for it again
  } cases[] = {
      {"2026-12-16T04:22:27.619+00:00 Gateway failed to start: Invalid config at "
       "/h/.openclaw/openclaw.json:\n"
       "openclaw.json:2 — models.providers.echo.models[0]: Unrecognized key: \"bogusKey\"\n"
       "Run \"openclaw doctor --fix\" to repair, then retry.\n",
       true},
      {"Gateway failed to start: Invalid config at /h/openclaw.json: channels.wecom: unknown channel id: "
       "wecom\n",
       true},
      {"2026-12-16T04:22:27.619+00:00 Gateway failed to start: another gateway instance is already listening "
       "on "
       "ws://127.0.0.1:18789\nIf the gateway is supervised, stop it with: openclaw gateway stop\n",
       false},
      {"Gateway failed to start: gateway already running (pid 4242); lock timeout after 5000ms\n", false},
      {"Gateway failed to start: state directory is locked by doctor (pid 77); lock timeout after 5000ms\n",
       false},
      {"Gateway failed to start: failed to acquire gateway state ownership. Run openclaw gateway status "
       "--deep "
       "for diagnostics.\n",
       false},
      {"Gateway failed to start: Agent database maintenance is in progress; retry after openclaw doctor "
       "--fix "
       "completes.. Run openclaw gateway status --deep for diagnostics.\n",
       false},
      {"2026-12-16T04:22:27.619+00:00 [gateway] OpenClaw plugin migration inputs changed during startup "
       "convergence; refusing to report the gateway ready. Restart OpenClaw so state migrations run against "
       "the "
       "final config and plugin inventory.\n",
       false, true},
      {"[openclaw] Could not start the CLI.\n[openclaw] Reason: OpenClaw startup migrations were skipped "
       "because the selected config changed during startup; refusing to report the gateway ready. Retry "
       "startup so the new config can be validated.\n[openclaw] Debug: set OPENCLAW_DEBUG=1 to include the "
       "stack trace.\n",
       false, true},
      {"[openclaw] Could not start the CLI.\n[openclaw] Reason: OpenClaw config identity changed while "
       "persisting the refreshed plugin registry; refusing to write the migration checkpoint. Run \"openclaw "
       "doctor --fix\" and retry.\n[openclaw] Debug: set OPENCLAW_DEBUG=1 to include the stack trace.\n"
       "[openclaw] Try: openclaw doctor\n[openclaw] Help: openclaw --help\n",
       false, true},
      {"[openclaw] Could not start the CLI.\n[openclaw] Reason: EACCES: permission denied, open "
       "'/h/.openclaw/openclaw.json'\n[openclaw] Help: openclaw --help\n",
       false},
      {"2026-12-16T04:22:27.619+00:00 [gateway] OpenClaw plugin verification failed; refusing to report the "
       "gateway ready.\n",
       false},
      {"2026-12-16T04:22:27.619+00:00 [gateway] OpenClaw startup migrations did not complete cleanly; "
       "refusing to "
       "report the gateway ready.\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    TempHome home{{.openclaw_home_here = true}};
    write_text(home / ".openclaw/openclaw.json", "{}");
    note_gateway_migration_start();
    note_gateway_spawn();
    const fs::path log = home / ".ulmaro/logs/gateway.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::app) << c.printed;
    auto reason = gateway_start_refusal();
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->starts_with("[openclaw]")) << *reason;
    EXPECT_EQ(refusal_passes(*reason), !c.final);
    EXPECT_EQ(refusal_asks_start_now(*reason), c.now);
    EXPECT_EQ(refused_again(), c.final ? reason : std::nullopt);
  }
}

// From the start's beginning to its spawn the migration runs and the log holds only what earlier
// gateways wrote (one still ending may add to it): nothing of it is this start's refusal.
TEST(StartRefusal, WhatEarlierGatewaysWroteIsNeverTheNewStartsRefusal) {
  TempHome home{{.openclaw_home_here = true}};
  const fs::path log = home / ".ulmaro/logs/gateway.log";
  auto append = [&](const std::string& text) {
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::app) << text;
  };
  write_text(home / ".openclaw/openclaw.json", "{}");
  append("Gateway failed to start: Invalid config at /h/openclaw.json: an earlier run's key\n");

  note_gateway_migration_start();
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);
  EXPECT_EQ(refused_again(), std::nullopt);
  append("Gateway failed to start: gateway already running (pid 4242); lock timeout after 5000ms\n");
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);

  note_gateway_spawn();
  EXPECT_EQ(gateway_start_refusal(), std::nullopt);
  append("Gateway failed to start: another gateway instance is already listening on ws://127.0.0.1:18789\n");
  EXPECT_EQ(gateway_start_refusal(), "another gateway instance is already listening on ws://127.0.0.1:18789");
}

// What a start is given includes the runtime's WeCom plugin: a configuration refused for naming the
// channel without it is started again once the plugin is put back, and a refusal's holder is looked up.
TEST(StartRefusal, ThePluginPutBackIsANewStartAndAHolderIsLookedUp) {
  TempHome home{{.openclaw_home_here = true}};
  const fs::path app = home / "app";
  fs::create_directories(app / "runtime/openclaw");
  write_text(app / "runtime/openclaw/package.json", R"({"version":"1.2.3"})");
  supervisor_settings().executable = app / "ulmaro";
  write_text(home / ".openclaw/openclaw.json", R"({"channels":{"wecom":{}}})");
  note_gateway_migration_start();
  note_gateway_spawn();
  const fs::path log = home / ".ulmaro/logs/gateway.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log, std::ios::app) << "Gateway failed to start: Invalid config at /h/openclaw.json: "
                                       "channels.wecom: unknown channel id: wecom\n";
  const std::string before = gateway_start_inputs();
  ASSERT_TRUE(gateway_start_refusal());
  ASSERT_TRUE(refused_again());

  const fs::path plugin = app / "runtime/plugins/wecom-openclaw-plugin";
  fs::create_directories(plugin);
  write_text(plugin / "openclaw.plugin.json", R"({"id":"wecom-openclaw-plugin"})");
  EXPECT_NE(gateway_start_inputs(), before);
  EXPECT_EQ(refused_again(), std::nullopt);
  fs::remove_all(plugin);
  EXPECT_EQ(gateway_start_inputs(), before);
  supervisor_settings() = SupervisorSettings{};

  struct Case {
    std::string reason;
    std::optional<bool> present;
  };
  const Case cases[] = {
      {"gateway already running (pid " + std::to_string(::getpid()) + "); lock timeout after 5000ms", true},
      {"state directory is locked by doctor (pid 2147483646); lock timeout after 5000ms", false},
      {"gateway already running (pid x); lock timeout", std::nullopt},
      {"Invalid config: channels.wecom: unknown channel id: wecom", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_holder_present(c.reason), c.present) << c.reason;
}

// The port the gateway found taken is held by any socket bound to it, listening or not, and free once
// that socket is gone, also while an ended connection on it still waits out its close.
TEST(StartRefusal, APortHeldBoundOrListeningIsAHolderUntilLetGo) {
  const std::string reason = "another gateway instance is already listening on ws://127.0.0.1:18789";
  const auto loopback = [](std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  };
  const auto bound = [&](std::uint16_t port, bool reuse) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (reuse) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
    return fd;
  };
  Fd holder = bound(0, false);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);
  supervisor_settings().port = port;

  EXPECT_EQ(refusal_holder_present(reason), true) << "bound, not listening";
  ASSERT_EQ(::listen(holder.get(), 4), 0);
  EXPECT_EQ(refusal_holder_present(reason), true) << "listening";
  holder = Fd();
  EXPECT_EQ(refusal_holder_present(reason), false) << "let go";

  // A connection the listener's side closed first stays on the port for a while after the listener.
  Fd listener = bound(port, true);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to = loopback(port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  accepted = Fd();
  char byte;
  ASSERT_EQ(::read(client.get(), &byte, 1), 0);  // the close arrived
  client = Fd();
  listener = Fd();
  EXPECT_EQ(refusal_holder_present(reason), false) << "only a closed connection left";
  supervisor_settings() = SupervisorSettings{};
}
