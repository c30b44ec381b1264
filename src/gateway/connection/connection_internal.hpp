// What the connect and the connection task share inside the gateway client.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "base/task_pool.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "gateway/connection/wire.hpp"

namespace ulmaro {

// The one place the link changes (a connection handed over, one ended, a disconnect): writes the
// state, runs `announce` (the page's event) while the state's lock is still held, so that no later
// change can overtake it, then wakes everyone waiting for the next link. A caller that changes the
// sender with it holds the sender's lock around the call.
void change_link(GatewayClient& client, ConnectionState to, const std::function<void()>& announce = {});

// The link a request went out on has ended: its waiters that asked to hear of that (`ends_with_link`)
// are closed now, since no answer can come any more.
void close_waiters_of_ended_link(GatewayClient& client);

// What one connect may do beyond its first start: how many more starts a refusal that passes by
// itself gets, and the count of disconnects it was asked under (a disconnect after that ends it
// without a link).
// `defers_to_watch`: when a watch over a refused start runs once its turn comes, the connect makes
// no more starts than the one for a change since the last start (the watch keeps the pace of the
// rest). `file_named`, when given, is set when the connect named openclaw.json as unreadable (and so
// started nothing).
struct ConnectPlan {
  int passing_starts = 0;
  std::uint64_t disconnects = 0;
  bool defers_to_watch = false;
  bool* file_named = nullptr;
  // Whether the link made runs check_wecom_accounts_run before the answer (a check's own connects
  // do not).
  bool wecom_check = true;
  // The count of starts (GatewayClient::LastStart) when the caller decided to start: a start another
  // connect made since, once this one's turn comes, was the one for it, and no other is made.
  std::optional<std::uint64_t> starts_seen;
};

// The last start any connect made (see GatewayClient::RefusalWatch).
GatewayClient::LastStart last_gateway_start(GatewayClient& client);

// connect_gateway without the watch: one connect at a time per handle (a later caller waits its
// turn, then finds the link made).
Result<std::string> connect_in_turn(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                    const ConnectArgs& args, const ConnectPlan& plan);

// After a connect asked under `disconnects` failed for a start the gateway refused, or for an
// openclaw.json it could not read (`file_named`): brings the link back from `pool` (one watch per
// handle; a later call while one runs only asks it to go on past a disconnect).
void watch_refused_start(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                         TaskPool& pool, std::uint64_t disconnects, bool file_named);
// Whether a watch over a refused start runs now.
bool refused_start_watched(GatewayClient& client);

// Takes over a handshaken socket (whose executor is a strand of its own) and runs until it ends,
// sending its events to its own copy of the sink.
void start_connection_task(EventSink events, std::shared_ptr<GatewayClient> client,
                           std::unique_ptr<Wire> wire, std::shared_ptr<FrameQueue> queue);

}  // namespace ulmaro
