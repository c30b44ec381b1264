// The watch over a start the gateway refused, or not made for an openclaw.json nothing can read: the
// link comes back without a restart of the application, once the configuration is mended (by hand or
// by any command) or the refusal passes.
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

// Whether a connect named openclaw.json as unreadable since the last look.
bool take_file_named(GatewayClient& client) {
  std::lock_guard lk(client.refusal_watch.mu);
  return std::exchange(client.refusal_watch.file_named, false);
}

// Looks once per interval (or at once when the link changes) until the link is up, a disconnect
// asks for none, or the pool stops.
void watch(const std::shared_ptr<GatewayClient>& shared, const EventSink& events, const TaskPool& pool,
           std::uint64_t disconnects, std::uint64_t links) {
  GatewayClient& client = *shared;
  const auto& seams = client.seams;
  const auto inputs = [&] { return seams.start_inputs ? seams.start_inputs() : std::string(); };
  // An openclaw.json the gateway cannot read: nothing starts until it can be read again, whatever
  // the pace; the inputs when it was last named (its change is named again at once).
  bool blocked = false;
  std::optional<std::string> named_inputs;
  for (;;) {
    // The pause counts from the end of the last start (the refused connect's, at first), so a slow
    // start eats none of it; it grows with every start of the watch refused again and is never
    // shortened while the refusal stands.
    auto pause = seams.watch_first_pause;
    auto last_end = Clock::now();
    // The last start any connect made, and what it was given: a change since is the user's. A start
    // made by another connect (the page's) counts as the watch's own for the pace.
    auto last = last_gateway_start(client);
    std::string given = last.count > 0 ? last.inputs : inputs();
    // The last start's refusal, as it was read once that start was over.
    auto refusal = seams.start_refusal ? seams.start_refusal() : std::nullopt;
    // A final refusal holds while the inputs are those it was given. A holder counts as gone only
    // once it was seen since the last start (a refusal may name a process that is long gone).
    bool held = false, holder_seen = false;
    const auto adopt = [&](const GatewayClient::LastStart& start) {
      last = start;
      given = start.inputs;
      last_end = start.ended;
      refusal = seams.start_refusal ? seams.start_refusal() : std::nullopt;
      // What was seen before this start says nothing of its refusal: a final one is held again
      // only once it is read again.
      held = false;
      holder_seen = false;
    };
    log::info(log::gateway_module, "watching the refused gateway start");
    for (;;) {
      const std::uint64_t changes = client.link_changes.count();
      if (pool.stopping() || client.disconnects.load() != disconnects || client.links_made.load() != links ||
          client.state.get() == ConnectionState::Authenticated)
        break;
      if (take_file_named(client)) {
        blocked = true;
        named_inputs.reset();
      }
      if (auto now = last_gateway_start(client); now.count != last.count) adopt(now);
      const std::string now_given = inputs();
      const bool unreadable = !read_openclaw_token_checked();
      const char* why_now = nullptr;
      if (unreadable) {
        if (!blocked) {
          why_now = "its configuration cannot be read";  // named, nothing started
        } else if (!named_inputs) {
          named_inputs = now_given;
        } else if (*named_inputs != now_given) {
          why_now = "its configuration changed and still cannot be read";
        }
      } else if (blocked) {
        why_now = "its configuration can be read again";
      } else if (now_given != given) {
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
        bool file_named = false;
        // A connect of the page's or a save's that saw the same change may take its turn first and
        // start for it: one change, one start.
        if (connect_in_turn(
                shared, events, {},
                {.disconnects = disconnects, .file_named = &file_named, .starts_seen = last.count}))
          break;
        blocked = file_named;
        named_inputs.reset();
        if (auto now = last_gateway_start(client); now.count != last.count) {
          adopt(now);
          pause = std::min(pause * 2, seams.watch_longest_pause);
          log::info(log::gateway_module, "refused gateway: next start in {} s unless something changes",
                    std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        }
        continue;
      }
      client.link_changes.wait_past(changes, Clock::now() + seams.watch_interval);
    }
    std::lock_guard lk(client.refusal_watch.mu);
    auto asked_at = std::exchange(client.refusal_watch.asked_at, std::nullopt);
    if (asked_at != client.disconnects.load() || pool.stopping() ||
        client.state.get() == ConnectionState::Authenticated) {
      client.refusal_watch.running = false;
      client.refusal_watch.file_named = false;
      return;
    }
    disconnects = *asked_at;
    links = client.links_made.load();
  }
}

}  // namespace

GatewayClient::LastStart last_gateway_start(GatewayClient& client) {
  std::lock_guard lk(client.refusal_watch.mu);
  return client.refusal_watch.last_start;
}

bool refused_start_watched(GatewayClient& client) {
  std::lock_guard lk(client.refusal_watch.mu);
  return client.refusal_watch.running;
}

void watch_refused_start(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                         TaskPool& pool, std::uint64_t disconnects, bool file_named) {
  {
    std::lock_guard lk(client->refusal_watch.mu);
    client->refusal_watch.file_named |= file_named;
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
