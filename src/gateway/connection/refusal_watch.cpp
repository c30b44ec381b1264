// The watch over a start the gateway refused: the link comes back without a restart of the
// application, once the configuration is mended (by hand or by any command) or the refusal passes.
// While a refusal stands, its starts keep a pace of minutes: each start costs the gateway's whole
// start-up (and the clean-ups before it), and a gateway that keeps failing trips its own breakers.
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
           std::uint64_t disconnects, std::uint64_t links) {
  GatewayClient& client = *shared;
  const auto& seams = client.seams;
  const auto inputs = [&] { return seams.start_inputs ? seams.start_inputs() : std::string(); };
  for (;;) {
    // The pause counts from the end of the start before it (the refused connect's, at first), so a
    // slow start eats none of it; it grows with every start refused again and is never shortened
    // while the refusal stands.
    auto pause = seams.watch_first_pause;
    auto last_end = Clock::now();
    std::string seen = inputs();
    // The last start's refusal, as it was read once that start was over.
    auto refusal = seams.start_refusal ? seams.start_refusal() : std::nullopt;
    // A final refusal holds while the inputs are those it was given. A holder counts as gone only
    // once it was seen since the last start (a refusal may name a process that is long gone).
    bool held = false, holder_seen = false;
    log::info(log::gateway_module, "watching the refused gateway start");
    for (;;) {
      const std::uint64_t changes = client.link_changes.count();
      if (pool.stopping() || client.disconnects.load() != disconnects || client.links_made.load() != links ||
          client.state.get() == ConnectionState::Authenticated)
        break;
      const char* why_now = nullptr;
      if (inputs() != seen) {
        why_now = "what it is given changed";
      } else if (seams.refused_again && seams.refused_again()) {
        held = true;
      } else if (held) {
        held = false;
        why_now = "its configuration changed";
      } else {
        auto present =
            refusal && seams.refusal_holder_present ? seams.refusal_holder_present(*refusal) : std::nullopt;
        if (present == true) {
          holder_seen = true;
        } else if (present == false && holder_seen) {
          why_now = "what held it back is gone";
        }
        if (!why_now && Clock::now() >= last_end + pause) why_now = "its pause is over";
      }
      if (why_now) {
        log::info(log::gateway_module, "starting the refused gateway again: {}", why_now);
        if (connect_in_turn(shared, events, {}, {0, disconnects})) break;
        last_end = Clock::now();
        seen = inputs();
        refusal = seams.start_refusal ? seams.start_refusal() : std::nullopt;
        // What was seen before this start says nothing of its refusal: a final one is held again
        // only once it is read again.
        held = false;
        holder_seen = false;
        pause = std::min(pause * 2, seams.watch_longest_pause);
        log::info(log::gateway_module, "refused gateway: next start in {} s unless something changes",
                  std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        continue;
      }
      client.link_changes.wait_past(changes, Clock::now() + seams.watch_interval);
    }
    std::lock_guard lk(client.refusal_watch.mu);
    auto asked_at = std::exchange(client.refusal_watch.asked_at, std::nullopt);
    if (asked_at != client.disconnects.load() || pool.stopping() ||
        client.state.get() == ConnectionState::Authenticated) {
      client.refusal_watch.running = false;
      return;
    }
    disconnects = *asked_at;
    links = client.links_made.load();
  }
}

}  // namespace

bool refused_start_watched(GatewayClient& client) {
  std::lock_guard lk(client.refusal_watch.mu);
  return client.refusal_watch.running;
}

void watch_refused_start(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                         TaskPool& pool, std::uint64_t disconnects) {
  {
    std::lock_guard lk(client->refusal_watch.mu);
    if (client->refusal_watch.running) {
      client->refusal_watch.asked_at = disconnects;
      return;
    }
    client->refusal_watch.running = true;
  }
  // Counted now: a link made before the watch's first look ends it too.
  pool.post([client, events, &pool, disconnects, links = client->links_made.load()] {
    watch(client, events, pool, disconnects, links);
  });
}

}  // namespace ulmaro
