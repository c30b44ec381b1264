// gateway-bench URL: the gateway client (handshake, connection task, requests) against the
// benchmark peer, with a sink that counts forwarded frames as the page's bridge would receive them.
// Prints one "name value" line per figure, in the same form as node_client.mjs.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "gateway/connection/connection.hpp"

using namespace ulmaro;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the texts the sink receives, from whichever thread forwards them.
std::atomic<long> frames{0};
std::mutex lat_mu;
// Latency samples in microseconds, appended by the sink while holding lat_mu.
std::vector<double> latencies;
// Set only around the bench.rate phase, so the bursts add no samples.
std::atomic<bool> measure_latency{false};

double now_ns() { return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count(); }
double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU time of the whole process (every thread), in nanoseconds.
double cpu_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ns = [](const timeval& t) { return double(t.tv_sec) * 1e9 + double(t.tv_usec) * 1e3; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gateway-bench ws://127.0.0.1:PORT\n");
    return 2;
  }
  std::string url = argv[1];
  auto app = make_app();
  app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
  app->client->seams.probe_port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  app->events.emit = [](std::string_view, const json&) {};
  app->events.emit_text = [](std::string_view, std::string_view text) {
    frames.fetch_add(1, std::memory_order_relaxed);
    if (measure_latency.load(std::memory_order_relaxed)) {
      // A frame's send time is the number after "t":" . Up to 24 characters are taken and strtod
      // stops at the closing quote. The difference from now_ns is stored in microseconds.
      auto p = text.find("\"t\":\"");
      if (p != std::string_view::npos) {
        double sent = std::strtod(std::string(text.substr(p + 5, 24)).c_str(), nullptr);
        std::lock_guard lk(lat_mu);
        latencies.push_back((now_ns() - sent) / 1000.0);
      }
    }
  };
  auto c = connect_gateway(app->client, app->events, ConnectArgs{url, std::nullopt, 0}, app->tasks);
  if (!c) {
    std::fprintf(stderr, "connect: %s\n", c.error().c_str());
    return 1;
  }
  auto& client = *app->client;
  for (auto [n, size] : {std::pair{200000, 240}, std::pair{50000, 4096}}) {
    (void)gateway_rpc_wait(client, "bench.burst", {{"n", 1000}, {"size", size}}, 60);
    long f0 = frames;
    double c0 = cpu_ns();
    auto t0 = Clock::now();
    auto r = gateway_rpc_wait(client, "bench.burst", {{"n", n}, {"size", size}}, 120);
    double s = secs_since(t0);
    double cpu = cpu_ns() - c0;
    long got = frames - f0 - 1;  // the burst's own response is forwarded too
    if (!r || got <= 0) {
      std::fprintf(stderr, "burst of %d at %d bytes: %s\n", n, size, r ? "no frames" : r.error().c_str());
      continue;
    }
    // Frames per second over the request's wall time, and process CPU time per frame.
    std::printf("forward_%d %.0f\ncpu_ns_per_frame_%d %.0f\n", size, double(got) / s, size,
                cpu / double(got));
    std::fflush(stdout);
  }
  measure_latency = true;
  (void)gateway_rpc_wait(client, "bench.rate", {{"n", 20000}, {"perMs", 10}}, 60);
  measure_latency = false;
  // The lock taken in the if's initializer is held through both branches.
  if (std::lock_guard lk(lat_mu); latencies.empty()) {
    std::fprintf(stderr, "latency: no frames measured\n");
  } else {
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      // The index is floor(size × p), capped at the last sample; for example, 20000 samples at
      // 0.99 give index 19800.
      return latencies[std::min(latencies.size() - 1, size_t(latencies.size() * p))];
    };
    std::printf("latency_p50_us %.1f\nlatency_p99_us %.1f\n", pct(0.5), pct(0.99));
  }
  auto t0 = Clock::now();
  double c0 = cpu_ns();
  // 5000 echo requests, one after another. Failures are ignored but still count in the rate.
  for (int i = 0; i < 5000; ++i) (void)gateway_rpc_wait(client, "bench.echo", json::object(), 5);
  std::printf("rpc_seq_per_s %.0f\n", 5000 / secs_since(t0));
  std::printf("cpu_ns_per_rpc_seq %.0f\n", (cpu_ns() - c0) / 5000);
  t0 = Clock::now();
  c0 = cpu_ns();
  std::vector<std::thread> callers;
  // 64 threads each send 500 echo requests, so up to 64 are in flight at once.
  for (int k = 0; k < 64; ++k)
    callers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) (void)gateway_rpc_wait(client, "bench.echo", json::object(), 5);
    });
  for (auto& t : callers) t.join();
  std::printf("rpc_64_per_s %.0f\n", 64 * 500 / secs_since(t0));
  std::printf("cpu_ns_per_rpc_64 %.0f\n", (cpu_ns() - c0) / (64 * 500));
  std::fflush(stdout);
  // Ends without running destructors; the output was flushed just above.
  std::_Exit(0);
}
