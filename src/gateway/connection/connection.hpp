// The gateway client: the shared handle's commands, connecting, the connection task and requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/task_pool.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/gateway_client.hpp"

namespace boost::asio {
class io_context;
}

namespace ulmaro {

// The gateway token under gateway.auth.token of openclaw.json (read as the gateway reads it, JSON5)
// exactly as stored, or "" when the file or the member is missing, unreadable or of another kind.
// Never logs.
std::string read_openclaw_token();
// The same, or the unusable_file_text naming the file (and the line) when it is there but cannot be
// read: a token the gateway holds in a file we cannot parse is not missing. A file the gateway reads
// and ours only cannot hold whole gives the token it holds.
Result<std::string> read_openclaw_token_checked();
// The token for the page: "(未检测到)" when there is none; an error naming the file when it cannot
// be read.
Result<std::string> get_openclaw_token();
std::string get_connection_state(const GatewayClient& client);
// Empties the sender and sets Disconnected; a running connection task goes on reading.
std::string disconnect_gateway(GatewayClient& client);
// {"lastError": null, "state": the connection state's name}: what the repair page shows.
nlohmann::json get_gateway_diag(const GatewayClient& client);

struct ConnectArgs {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::optional<std::uint64_t> startup_wait_secs;
};
// Starts the gateway, waits for it (one it spawned: its health check, then the opening, within
// startup_wait_secs, while its process runs unstopped; else its port, and 10 s for the opening), does
// the handshake (up to 30 attempts) and hands the socket to a connection task. The runtime's gateway
// that takes the connection and opens nothing within those 10 s is stopped and started anew, once. The token
// is the caller's when not blank, else the one openclaw.json holds at this moment (when it holds one), else
// the one used last. A gateway that refuses a missing or wrong token gets a text that says what to do, its
// own words in brackets. "connected" or "already connected", else the failure text (also sent as
// "gateway:error"; "gateway:connected" on success, and the new task's events, go to `events` too). Blocks the
// calling command thread; concurrent calls run one after the other; a disconnect_gateway meanwhile ends it
// with kConnectCancelled. When the gateway refused to start, a watch on `pool` brings the link back without
// being asked: at once when the start's inputs change (a save, an edit by hand, the runtime or its WeCom
// plugin), else after a passing refusal only, one start at a time with pauses doubling from seconds to five
// minutes (sooner when what held the gateway back is gone); it ends when the link is up or at
// disconnect_gateway, and reports as a connect does ("gateway:connected" or "gateway:error").
Result<std::string> connect_gateway(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                    const ConnectArgs& args, TaskPool& pool);

// For what only a new gateway process lets go of: stops the gateway (seams.stop_for_restart), waits (up to
// 10 s) for the link to it to end, runs `stopped` (the process that ran is gone), then links again as
// connect_gateway does. `why` is logged. "connected", or why not: a stop that left the port open (then
// `stopped` is not run), or the connect's failure.
Result<std::string> restart_gateway(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                    TaskPool& pool, std::string_view why,
                                    const std::function<void()>& stopped);

// What a connect answers when disconnect_gateway came before its link.
inline constexpr std::string_view kConnectCancelled = "连接已取消：Gateway 已断开";

// The request frame {"id","method","params","type":"req"}, compact with sorted keys.
std::string request_frame(std::string_view id, std::string_view method, const nlohmann::json& params);
// A fresh lower-case hyphenated version-4 UUID.
std::string new_request_id();

// What a send answers when the queue is full and the gateway is not reading what was queued.
inline constexpr std::string_view kChannelFull = "channel full: the gateway is not reading";

// Queues one text frame on the current connection without waiting for an answer. NotConnected
// when there is no sender: each caller words that case itself; Closed reads "channel closed", Full
// kChannelFull.
SendStatus send_frame(GatewayClient& client, std::string text);

// Queues a request without waiting: {"id","sent":true}, or "not connected" / "channel closed" /
// kChannelFull. Never holds its thread for a gateway that does not read.
Result<nlohmann::json> gateway_rpc(GatewayClient& client, std::string_view method, nlohmann::json params);
// Sends a request and waits up to `timeout_secs` (from the moment it is queued) for the response
// frame with its id, returned whole whatever its "ok". Blocks the calling thread: call it from a
// command task, never from a network thread.
Result<nlohmann::json> gateway_rpc_wait(GatewayClient& client, std::string_view method, nlohmann::json params,
                                        std::uint64_t timeout_secs);

// One request that says why no answer came, for callers that try again on the next connection.
struct RpcAttempt {
  enum Kind {
    Answered,      // `frame` holds the response, whatever its "ok"
    NotConnected,  // no connection was ever made, or it was disconnected on purpose
    NotSent,       // the request never went out: the connection had ended, or its queue was full
    LinkEnded,     // the connection ended after the request was queued: it may or may not have arrived
    TimedOut,      // the connection stayed, the answer did not come in time
  } kind;
  nlohmann::json frame;
  std::string error;  // what gateway_rpc_wait answers in that case ("RPC channel closed" for LinkEnded)
};
// gateway_rpc_wait, except that the wait ends as soon as the connection the request went out on ends.
RpcAttempt gateway_rpc_attempt(GatewayClient& client, std::string_view method, nlohmann::json params,
                               std::uint64_t timeout_secs);

// gateway_rpc_attempt, and when its time runs out on a connection that stays up, the answer is still
// waited for: `late` runs on `pool` with it once it comes, or with nothing once that connection ended,
// `late_limit` passed or the pool is being destroyed.
RpcAttempt gateway_rpc_attempt_or_later(const std::shared_ptr<GatewayClient>& client, std::string_view method,
                                        nlohmann::json params, std::uint64_t timeout_secs, TaskPool& pool,
                                        std::chrono::seconds late_limit,
                                        std::function<void(std::optional<nlohmann::json>)> late);

// The command queue is never created: both always answer "not connected".
Result<nlohmann::json> get_channels(GatewayClient& client);
Result<nlohmann::json> send_message(GatewayClient& client, std::string_view channel,
                                    std::string_view content);

// The gateway's "wecom" channel status: the "payload" of "channels.status" (8 s), or null when the
// response has none; the request's error text, or the gateway's refusal as
// "获取企业微信状态失败（Gateway 返回 {code}）：{message}", otherwise.
Result<nlohmann::json> get_wecom_status(GatewayClient& client);
// That refusal text for a response frame whose "ok" is present and not true; nothing otherwise.
std::optional<std::string> wecom_status_refusal(const nlohmann::json& frame);
// The payload member of a response frame, or null.
nlohmann::json wecom_status_payload(const nlohmann::json& frame);

// save_wecom_accounts, then, when the link is up, the running gateway made to take the save: restarted
// (seams.stop_for_restart, then a connect) when a list with accounts meets a gateway started without
// the runtime's WeCom plugin or with a plugin that changed since, a stop that fails answered at once;
// then check_wecom_accounts_run for up to two minutes. "ok" once every saved, enabled account runs
// (and every account switched off is not running); otherwise an error naming each account that does
// not and why: the files are written, the gateway skipped or refused them. With no link after a start
// the gateway refused (seams.start_refusal), the start for the save is made (a connect that defers to
// the watch over the refused start) and, when it is refused again, the answer is "已写入配置，但 Gateway
// 未能启动：" and the refusal. A disconnect_gateway meanwhile ends the wait with no link made again.
Result<std::string> save_wecom_accounts_to_gateway(const std::shared_ptr<GatewayClient>& client,
                                                   const EventSink& events, TaskPool& pool,
                                                   const std::vector<WecomAccount>& accounts,
                                                   const std::optional<std::filesystem::path>& plugin_dir);

// Whether a "channels.status" payload has a stopped WeCom entry whose last error names the gateway's
// restart-loop breaker (behind it the gateway lists only the channel's "default" account).
bool wecom_breaker_tripped(const nlohmann::json& status);
// Behind that breaker, the WeCom status as the card shows it: every saved account the gateway does not
// list is added with its state as saved ("enabled"; "running": false), each enabled one the breaker keeps
// stopped is marked "breaker": true, and "breaker" at the top says why and what the user can do (an
// openclaw.json holding hand comments, which nothing of ours rewrites, keeps the gateway from reloading
// them). Nothing changes while the breaker is not named.
void mark_wecom_breaker(nlohmann::json& status);

// What a check asked under one count of disconnects answers once a disconnect came.
inline constexpr std::string_view kWecomCheckDisconnected =
    "Gateway 已断开：企业微信账号将在下次连接 Gateway 时检查并启动";
struct WecomRunCheck {
  std::uint64_t disconnects = 0;  // the count it was asked under: a later disconnect ends it
  bool after_save = false;        // a save waits for its turn and for every account's outcome
  bool may_restart = true;        // the one restart it may make has not been made yet
  std::chrono::seconds limit{60};
  // Set, when given, to whether the check failed with no link left (its restart's stop or connect
  // failed, or the link the gateway ended could not be made again).
  bool* unlinked = nullptr;
};
// The saved, enabled WeCom accounts (read_saved_wecom_account_states) against the gateway's
// "channels.status", each found by its key whatever name the gateway lists it under (a name that
// differs is logged): accounts it does not load (not listed, or listed off while saved on) after
// seams.wecom_list_wait get one restart of the gateway (seams.stop_for_restart, then a connect that
// runs no check of its own; a stop that fails is the answer at once), or, behind its restart-loop
// breaker's boot (which leaves the channels out until the file changes), a touch of openclaw.json (one
// entry's "enabled" toggled between true and absent, never one switched off); accounts listed but
// stopped with no error of their own (or the breaker's) get "channels.start". A link's check restarts
// a gateway process (seams.gateway_identity) at most once, nor the one that restart brought up, also
// across runs of the application (a record in the configuration folder); one that cannot tell which
// process runs restarts none. A save's check may restart once whatever the record (its change is one
// the running gateway never started with). Nothing to do without saved, enabled accounts, nor with an
// openclaw.json the gateway cannot read either (logged; a save's check fails with it). Ok once each
// runs; otherwise, once nothing more can be done (a link's: its one restart made, no manual start and
// no reload after a touch to come) or the limit is reached, the error naming each account that does
// not run and why (a file that cannot be touched named with its reason). A link's check returns at
// once while another check runs; a save's waits for its turn. Blocks for the requests.
Result<void> check_wecom_accounts_run(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                      const WecomRunCheck& how);

// The io_context that runs every gateway socket, on threads of its own that nothing else blocks.
boost::asio::io_context& gateway_io();

}  // namespace ulmaro
