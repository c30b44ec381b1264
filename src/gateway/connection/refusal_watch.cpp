// The watch over a start the gateway refused: the link comes back without a restart of the
// application, once the configuration is mended (by hand or by any command) or the refusal passes.
#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"

namespace ulmaro {

namespace {

using Clock = std::chrono::steady_clock;

// Looks once per interval (or at once when the link changes) until the link is up, a disconnect
// asks for none, or the pool stops.
void watch(const std::shared_ptr<GatewayClient>& shared, const EventSink& events, const TaskPool& pool,
           std::uint64_t links) {
  GatewayClient& client = *shared;
  const auto& seams = client.seams;
  for (;;) {
    const std::uint64_t disconnects = client.disconnects.load();
    auto pause = seams.watch_first_pause;
    auto next_try = Clock::now() + pause;
    // While a final refusal holds for the same inputs nothing is tried; once they change, a start
    // is made at once. Any other refusal is tried again after the pause.
    bool held = false;
    log::info(log::gateway_module, "watching the refused gateway start");
    for (;;) {
      const std::uint64_t seen = client.link_changes.count();
      if (pool.stopping() || client.disconnects.load() != disconnects || client.links_made.load() != links ||
          client.state.get() == ConnectionState::Authenticated)
        break;
      bool go = false;
      if (seams.refused_again && seams.refused_again()) {
        held = true;
      } else if (held) {
        held = false;
        go = true;
        log::info(log::gateway_module, "the refused gateway's configuration changed: starting it again");
      } else {
        go = Clock::now() >= next_try;
      }
      if (go) {
        if (connect_in_turn(shared, events, {})) break;
        pause = std::min(pause * 2, seams.watch_longest_pause);
        next_try = Clock::now() + pause;
        continue;
      }
      client.link_changes.wait_past(seen, Clock::now() + seams.watch_interval);
    }
    std::lock_guard lk(client.refusal_watch.mu);
    auto asked_at = std::exchange(client.refusal_watch.asked_at, std::nullopt);
    if (asked_at != client.disconnects.load() || pool.stopping() ||
        client.state.get() == ConnectionState::Authenticated) {
      client.refusal_watch.running = false;
      return;
    }
    links = client.links_made.load();
  }
}

}  // namespace

void watch_refused_start(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                         TaskPool& pool) {
  {
    std::lock_guard lk(client->refusal_watch.mu);
    if (client->refusal_watch.running) {
      client->refusal_watch.asked_at = client->disconnects.load();
      return;
    }
    client->refusal_watch.running = true;
  }
  // Counted now: a link made before the watch's first look ends it too.
  pool.post(
      [client, events, &pool, links = client->links_made.load()] { watch(client, events, pool, links); });
}

}  // namespace ulmaro
