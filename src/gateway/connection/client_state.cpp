// The shared handle: its values, the token from openclaw.json and the small commands on it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "base/json_file.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

std::string_view state_text(ConnectionState s) {
  switch (s) {
    case ConnectionState::Disconnected:
      return "Disconnected";
    case ConnectionState::Connecting:
      return "Connecting";
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Authenticating:
      return "Authenticating";
    case ConnectionState::Authenticated:
      return "Authenticated";
    case ConnectionState::Error:
      return "Error";
  }
  return "Error";
}

std::optional<nlohmann::json> PendingResponse::wait_for(std::chrono::seconds limit) {
  std::unique_lock lk(mu_);
  // Far-off limits would overflow the clock; they mean "wait as long as it takes".
  if (limit > std::chrono::hours(24 * 365 * 100)) {
    cv_.wait(lk, [&] { return value_.has_value() || closed_; });
  } else {
    cv_.wait_for(lk, limit, [&] { return value_.has_value() || closed_; });
  }
  return std::move(value_);
}

GatewayClient::GatewayClient() {
  config.value.token = read_openclaw_token();
  seams.start_gateway = [](const EventSink& events) { return ensure_gateway_running(events); };
  seams.stop_hung_gateway = [] { return stop_hung_gateway(); };
  seams.start_refusal = [] { return gateway_start_refusal(); };
  seams.refused_again = [] { return refused_again(); };
  seams.start_inputs = [] { return gateway_start_inputs(); };
  seams.refusal_holder_present = [](const std::string& reason) { return refusal_holder_present(reason); };
  seams.stop_for_restart = [] { return stop_gateway_for_restart(); };
  seams.gateway_identity = [] { return gateway_process_identity(); };
}

Result<std::string> read_openclaw_token_checked() {
  JsonFile file = read_openclaw_json();
  // A file the gateway reads holding what ours cannot (Infinity, a lone surrogate escape...) still gives
  // its token: the gateway starts on it.
  if (!file.gateway_reads())
    if (auto unusable = unusable_file_text(openclaw_json_path(), file)) return error(*unusable);
  if (!file.ok() && !file.gateway_reads()) return std::string();
  const auto& doc = file.value;
  if (!doc.is_object()) return std::string();
  auto gw = doc.find("gateway");
  if (gw == doc.end() || !gw->is_object()) return std::string();
  auto auth = gw->find("auth");
  if (auth == gw->end() || !auth->is_object()) return std::string();
  auto token = auth->find("token");
  if (token == auth->end() || !token->is_string()) return std::string();
  return token->get<std::string>();
}

std::string read_openclaw_token() {
  auto token = read_openclaw_token_checked();
  return token ? std::move(*token) : std::string();
}

Result<std::string> get_openclaw_token() {
  auto token = read_openclaw_token_checked();
  if (token && token->empty()) return std::string("(未检测到)");
  return token;
}

std::string get_connection_state(const GatewayClient& client) {
  return std::string(state_text(client.state.get()));
}

nlohmann::json get_gateway_diag(const GatewayClient& client) {
  std::string last = client.last_error.get();
  return {{"lastError", last.empty() ? nlohmann::json() : nlohmann::json(last)},
          {"state", std::string(state_text(client.state.get()))}};
}

void change_link(GatewayClient& client, ConnectionState to, const std::function<void()>& announce) {
  {
    std::unique_lock state(client.state.mu);
    client.state.value = to;
    if (announce) announce();
  }
  client.link_changes.notify();
}

std::string disconnect_gateway(GatewayClient& client) {
  ++client.disconnects;
  std::unique_lock outgoing(client.outgoing_sender.mu);
  // Dropping the sender lets go of the link: its task forwards nothing more, and once what was
  // queued went out it closes the socket without a word to the page.
  client.outgoing_sender.value.reset();
  change_link(client, ConnectionState::Disconnected);
  return "disconnected";
}

// Started on first use and kept for the life of the process, like the handle that uses it. One
// thread: each socket's work between two reads is short and never waits, and a second thread only
// woke the first for every burst of frames. Other threads still post to it (the hint only tells
// Asio that one thread runs it).
boost::asio::io_context& gateway_io() {
  // One allocation holds the context and the work that keeps it running, so a leak check sees both
  // as in use.
  struct Loop {
    boost::asio::io_context ctx{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};
  };
  static Loop* loop = [] {
    auto* l = new Loop;
    std::thread([l] { l->ctx.run(); }).detach();
    return l;
  }();
  return loop->ctx;
}

}  // namespace ulmaro
