// A fresh home per test, and a gateway peer that answers each request by its method from a table
// the test sets and keeps every request it received.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "connection/peer.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/connection/connection.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

namespace fs = std::filesystem;

struct Home {
  TempHome dir;
  fs::path openclaw() const { return dir.path / ".openclaw"; }
  fs::path workspace(const std::string& id) const { return openclaw() / "workspace" / id; }
  fs::path agents(const std::string& id) const { return openclaw() / "agents" / id; }
};

class ScriptedGateway {
 public:
  // The members sent with {"type":"res","id"} for that method; nothing: no reply at all.
  void answer(const std::string& method, std::optional<json> members) {
    std::lock_guard lk(mu_);
    answers_[method] = std::move(members);
  }
  // Done with the params of each request of that method before its answer goes: the gateway's own work.
  void before_answer(const std::string& method, std::function<void(const json&)> work) {
    std::lock_guard lk(mu_);
    work_[method] = std::move(work);
  }
  // The params of every request with that method, in arrival order.
  std::vector<json> params_of(const std::string& method) {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (const auto& r : requests_)
      if (r.value("method", "") == method) out.push_back(r.value("params", json()));
    return out;
  }
  std::vector<std::string> methods() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.value("method", ""));
    return out;
  }
  // For requests nobody waits for: true once `n` of that method have arrived.
  bool wait_for(const std::string& method, std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] {
      std::size_t c = 0;
      for (const auto& r : requests_) c += r.value("method", "") == method;
      return c >= n;
    });
  }
  const Peer& peer() const { return peer_; }
  // Ends every connection served now, as a gateway that stops does.
  void end_connections() {
    std::lock_guard lk(mu_);
    for (PeerConn* c : live_) ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
  }

 private:
  void serve(PeerConn& c) {
    {
      std::lock_guard lk(mu_);
      live_.push_back(&c);
    }
    serve_requests(c);
    std::lock_guard lk(mu_);
    live_.erase(std::find(live_.begin(), live_.end(), &c));
  }
  void serve_requests(PeerConn& c) {
    c.handshake();
    while (auto m = c.read()) {
      auto req = json::parse(*m, nullptr, false);
      if (!req.is_object()) continue;
      std::optional<json> reply = json{{"ok", true}, {"payload", json::object()}};
      std::function<void(const json&)> work;
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
        cv_.notify_all();
        if (auto it = answers_.find(req.value("method", "")); it != answers_.end()) reply = it->second;
        if (auto it = work_.find(req.value("method", "")); it != work_.end()) work = it->second;
      }
      if (work) work(req.value("params", json()));
      if (!reply) continue;
      json frame = {{"type", "res"}, {"id", req["id"]}};
      frame.update(*reply);
      c.send(frame.dump());
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::optional<json>> answers_;
  std::map<std::string, std::function<void(const json&)>> work_;
  std::vector<json> requests_;
  std::vector<PeerConn*> live_;
  Peer peer_{[this](PeerConn& c) { serve(c); }};  // last: its threads use the members above
};

// A home, and an application connected to a scripted gateway.
struct Connected : Home {
  ScriptedGateway gateway;
  std::unique_ptr<App> app = make_app();
  // The gateway process listening, as the application tells it; how often it was stopped for a restart.
  std::optional<std::string> process = "gateway-1";
  std::atomic<int> stops{0};
  bool stop_closes_port = true;

  Connected() {
    app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
    app->client->seams.probe_port = gateway.peer().port();
    // No test stops a gateway of the machine's: a stop ends the scripted gateway's connections.
    app->client->seams.stop_for_restart = [this] {
      ++stops;
      if (stop_closes_port) gateway.end_connections();
      return stop_closes_port;
    };
    app->client->seams.gateway_identity = [this] { return process; };
    auto r = connect_gateway(app->client, app->events, ConnectArgs{gateway.peer().url(), std::nullopt, 0},
                             app->tasks);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  GatewayClient& client() { return *app->client; }
  // register_openclaw_agent on this application's link.
  Result<std::string> register_agent(std::string_view id, std::string_view name, std::string_view identity) {
    return register_openclaw_agent(app->client, app->events, app->tasks, id, name, identity);
  }
};

}  // namespace ulmaro::testing
