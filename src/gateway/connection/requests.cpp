// Requests to the gateway: the frame, fire-and-forget sends and requests awaited by id.
#include <array>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"

namespace ulmaro {

using nlohmann::json;

// Random bytes are fetched for many ids at once: one system call per id was a measurable part of
// a request's cost.
std::string new_request_id() {
  thread_local std::array<std::uint8_t, 512> pool;
  thread_local std::size_t used = pool.size();
  if (used == pool.size()) {
    arc4random_buf(pool.data(), pool.size());
    used = 0;
  }
  boost::uuids::uuid id;
  std::memcpy(id.data, pool.data() + used, id.size());
  used += id.size();
  id.data[6] = std::uint8_t((id.data[6] & 0x0f) | 0x40);  // version 4
  id.data[8] = std::uint8_t((id.data[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return boost::uuids::to_string(id);
}

std::string request_frame(std::string_view id, std::string_view method, const json& params) {
  json frame = {{"id", id}, {"method", method}, {"params", params}, {"type", "req"}};
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

SendStatus send_frame(GatewayClient& client, std::string text) {
  std::optional<FrameSender> sender = client.outgoing_sender.get();
  if (!sender) return SendStatus::NotConnected;
  return sender->send(std::move(text));
}

Result<json> gateway_rpc(GatewayClient& client, std::string_view method, json params) {
  std::optional<FrameSender> sender = client.outgoing_sender.get();
  if (!sender) return error("not connected");
  std::string id = new_request_id();
  switch (sender->send(request_frame(id, method, params))) {
    case SendStatus::Ok:
      return json{{"id", id}, {"sent", true}};
    case SendStatus::Full:
      return error(std::string(kChannelFull));
    case SendStatus::NotConnected:
    case SendStatus::Closed:
      break;
  }
  return error("channel closed");
}

void close_waiters_of_ended_link(GatewayClient& client) {
  std::shared_lock pending(client.pending_requests.mu);
  for (auto& [id, waiter] : client.pending_requests.value)
    if (waiter->ends_with_link()) waiter->close();
}

namespace {

// With `kept`, a request that timed out on a connection still up stays registered: *kept is its waiter
// and its id, for the caller to wait on further and then forget.
struct KeptWaiter {
  std::shared_ptr<PendingResponse> waiter;
  std::string id;
};

RpcAttempt rpc_wait(GatewayClient& client, std::string_view method, json params, std::uint64_t timeout_secs,
                    bool ends_with_link, KeptWaiter* kept = nullptr) {
  std::optional<FrameSender> sender = client.outgoing_sender.get();
  if (!sender) return {RpcAttempt::NotConnected, {}, "Gateway not connected"};
  std::string id = new_request_id();
  auto waiter = std::make_shared<PendingResponse>(ends_with_link);
  auto forget = [&] {
    std::unique_lock lk(client.pending_requests.mu);
    client.pending_requests.value.erase(id);
  };
  // Registered before the frame is queued, so no response can overtake its waiter.
  {
    std::unique_lock lk(client.pending_requests.mu);
    client.pending_requests.value.emplace(id, waiter);
  }
  if (SendStatus sent = sender->send(request_frame(id, method, params)); sent != SendStatus::Ok) {
    forget();
    const std::string why = sent == SendStatus::Full ? std::string(kChannelFull) : "channel closed";
    return {RpcAttempt::NotSent, {}, "Send failed: " + why};
  }
  sender.reset();  // a disconnect meanwhile may close the queue; this waiter does not hold it open
  log::info(log::gateway_module, "gateway_rpc_wait: sent req id={} method={}", id, method);
  const auto limit = std::chrono::seconds(std::min<std::uint64_t>(timeout_secs, INT64_MAX / 1000000000));
  if (auto frame = waiter->wait_for(limit)) {
    log::info(log::gateway_module, "gateway_rpc_wait: got response for id={}", id);
    return {RpcAttempt::Answered, std::move(*frame), {}};
  }
  if (kept && !waiter->closed()) {
    *kept = {waiter, id};
    return {RpcAttempt::TimedOut, {}, "RPC timeout after " + std::to_string(timeout_secs) + "s"};
  }
  forget();
  if (waiter->closed()) return {RpcAttempt::LinkEnded, {}, "RPC channel closed"};
  return {RpcAttempt::TimedOut, {}, "RPC timeout after " + std::to_string(timeout_secs) + "s"};
}

}  // namespace

Result<json> gateway_rpc_wait(GatewayClient& client, std::string_view method, json params,
                              std::uint64_t timeout_secs) {
  RpcAttempt a = rpc_wait(client, method, std::move(params), timeout_secs, false);
  if (a.kind != RpcAttempt::Answered) return error(std::move(a.error));
  return std::move(a.frame);
}

RpcAttempt gateway_rpc_attempt(GatewayClient& client, std::string_view method, json params,
                               std::uint64_t timeout_secs) {
  return rpc_wait(client, method, std::move(params), timeout_secs, true);
}

RpcAttempt gateway_rpc_attempt_or_later(const std::shared_ptr<GatewayClient>& client, std::string_view method,
                                        json params, std::uint64_t timeout_secs, TaskPool& pool,
                                        std::chrono::seconds late_limit,
                                        std::function<void(std::optional<json>)> late) {
  KeptWaiter kept;
  RpcAttempt a = rpc_wait(*client, method, std::move(params), timeout_secs, true, &kept);
  if (!kept.waiter) return a;
  log::info(log::gateway_module, "gateway_rpc_wait: still waiting for id={} method={}", kept.id, method);
  pool.post([client, kept, late_limit, &pool, late = std::move(late)] {
    // In steps, so that an application on its way out (the pool waits for its tasks) is not held.
    std::optional<json> frame;
    const auto until = std::chrono::steady_clock::now() + late_limit;
    while (!frame && !kept.waiter->closed() && !pool.stopping() && std::chrono::steady_clock::now() < until)
      frame = kept.waiter->wait_for(std::chrono::seconds(1));
    {
      std::unique_lock lk(client->pending_requests.mu);
      client->pending_requests.value.erase(kept.id);
    }
    log::info(log::gateway_module, "gateway_rpc_wait: {} for id={}", frame ? "late response" : "no response",
              kept.id);
    late(std::move(frame));
  });
  return a;
}

// Nothing ever creates the command queue these would use, so there is never a connection for them.
Result<json> get_channels(GatewayClient&) { return error("not connected"); }

Result<json> send_message(GatewayClient&, std::string_view, std::string_view) {
  return error("not connected");
}

json wecom_status_payload(const json& frame) {
  if (frame.is_object())
    if (auto it = frame.find("payload"); it != frame.end()) return *it;
  return nullptr;
}

std::optional<std::string> wecom_status_refusal(const json& frame) {
  if (!frame.is_object()) return std::nullopt;
  if (auto ok = frame.find("ok"); ok == frame.end() || (ok->is_boolean() && ok->get<bool>()))
    return std::nullopt;
  std::string code, message = "unknown error";
  if (auto err = frame.find("error"); err != frame.end() && err->is_object()) {
    if (auto c = err->find("code"); c != err->end() && c->is_string()) code = c->get<std::string>();
    if (auto m = err->find("message"); m != err->end() && m->is_string()) message = m->get<std::string>();
  }
  return "获取企业微信状态失败（Gateway 返回 " + code + "）：" + message;
}

Result<json> get_wecom_status(GatewayClient& client) {
  auto frame = gateway_rpc_wait(client, "channels.status", {{"channel", "wecom"}}, 8);
  if (!frame) return error(frame.error());
  // A gateway without the WeCom channel refuses the question ("unknown channel: wecom"): that is
  // no status at all, and the page says so.
  if (auto refused = wecom_status_refusal(*frame)) return error(*refused);
  json status = wecom_status_payload(*frame);
  mark_wecom_accounts_without_agent(status);
  mark_wecom_breaker(status);
  return status;
}

}  // namespace ulmaro
