// Agent listing: the gateway's command line, then its HTTP model list, then the "agents.list"
// request over the WebSocket connection. The first way that gives a result ends the search.
#include "gateway/connection/agents.hpp"

#include <fmt/format.h>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace {

// Output beyond this is no agent list; it is skipped like any other unusable output.
constexpr std::size_t kMaxCliOutput = 16 << 20;

// Counts only for the log lines: an array gives its size, any other JSON value gives 0, so a
// parsed object is logged as "0 agents" yet still returned.
std::size_t count(const nlohmann::json& v) { return v.is_array() ? v.size() : 0; }

// Every failure gives nothing rather than an error, so list_agents moves on to HTTP. The failures
// are: no launcher found, a failed launch, a nonzero exit, or output that agents_from_cli_output
// cannot parse.
std::optional<nlohmann::json> list_agents_via_cli() {
  auto launcher = find_openclaw_binary();
  if (!launcher) return std::nullopt;
  ToolOptions o;
  o.env = env_with_bin_dir(*launcher);
  as_gateway_child(o);
  auto r = run_tool(launcher->string(), {"agents", "list", "--json"}, o);
  if (!r) {
    log::warn(log::gateway_module, "openclaw CLI not found or failed: {}", r.error());
    return std::nullopt;
  }
  if (r->status != 0) {
    log::warn(log::gateway_module, "openclaw agents list failed: {}", lossy_utf8(r->err));
    return std::nullopt;
  }
  // Whatever JSON parses is returned as it stands, even an object or an empty array, and that ends
  // the search in list_agents before HTTP is tried.
  return agents_from_cli_output(r->out);
}

std::optional<nlohmann::json> list_agents_via_http(GatewayClient& client) {
  auto config = client.config.get();
  std::string url = models_url(config.url);
  log::info(log::gateway_module, "list_agents: trying HTTP API {}", url);
  HttpClientSettings s;
  // Five seconds for connecting and for the whole exchange bounds how long a silent gateway delays
  // the RPC fallback.
  s.connect_timeout = s.total_timeout = std::chrono::seconds(5);
  auto http = HttpClient::create(s);
  if (!http) {
    log::warn(log::gateway_module, "list_agents: HTTP API failed: {}", "out of memory");
    return std::nullopt;
  }
  // A GET with no body, authorised by the configured token as a bearer token.
  auto out = http->send({"GET", url, {{"Authorization", "Bearer " + config.token}}, std::nullopt});
  if (!out) {
    log::warn(log::gateway_module, "list_agents: HTTP API failed: {}", out.error->text);
    return std::nullopt;
  }
  const auto& resp = *out.response;
  // Any status outside 200–299 is a reason to fall back, not an error returned to the caller.
  if (resp.status < 200 || resp.status > 299) {
    log::warn(log::gateway_module, "list_agents: HTTP API returned status {}", status_line(resp.status));
    return std::nullopt;
  }
  // An unreadable body or non-JSON text falls through to RPC without a log line of its own.
  if (resp.body_error) return std::nullopt;
  auto doc = parse_json(resp.body);
  if (!doc) return std::nullopt;
  // This step cannot fail: any parsed document yields an array, possibly empty. An empty array
  // still counts as an answer, so RPC is then not tried.
  auto entries = agents_from_model_list(*doc);
  log::info(log::gateway_module, "list_agents: HTTP API returned {} agents", entries.size());
  return entries;
}

std::optional<nlohmann::json> list_agents_via_rpc(GatewayClient& client) {
  log::info(log::gateway_module, "list_agents: trying RPC agents.list");
  // The request carries an empty object as parameters; 5 is the wait limit passed to
  // gateway_rpc_wait.
  auto r = gateway_rpc_wait(client, "agents.list", nlohmann::json::object(), 5);
  if (!r) {
    log::warn(log::gateway_module, "list_agents: RPC failed: {}", r.error());
    return std::nullopt;
  }
  auto list = agents_in_list_answer(*r);
  if (!list) {
    log::warn(log::gateway_module, "list_agents: {}", list.error());
    return std::nullopt;
  }
  log::info(log::gateway_module, "list_agents: RPC returned {} agents", list->size());
  return *list;
}

}  // namespace

std::optional<nlohmann::json> agents_from_cli_output(std::string_view stdout_bytes) {
  // The lossy conversion comes first, so invalid bytes in the output do not stop parsing.
  std::string text = lossy_utf8(stdout_bytes);
  // 16 << 20 is 16777216. Longer output skips both parse attempts and goes straight to the
  // warning.
  if (text.size() <= kMaxCliOutput) {
    if (auto whole = parse_json(text)) {
      log::info(log::gateway_module, "list_agents: CLI returned {} agents", count(*whole));
      return *whole;
    }
    // Launchers may print log lines around the list.
    auto first = text.find('['), last = text.rfind(']');
    // For example, "starting\n[{\"id\":\"a\"}]\ndone" yields the bracketed array. If a log line
    // itself contains "[", the slice starts there, fails to parse, and nothing is returned. The
    // last > first test rejects output where "]" comes before "[".
    if (first != std::string::npos && last != std::string::npos && last > first) {
      if (auto part = parse_json(std::string_view(text).substr(first, last - first + 1))) {
        log::info(log::gateway_module, "list_agents: extracted JSON from mixed output, {} agents",
                  count(*part));
        return *part;
      }
    }
  }
  // Only the first 200 of the text, as utf8_prefix counts them, go into the warning.
  log::warn(log::gateway_module, "list_agents: CLI stdout not valid JSON: {}", utf8_prefix(text, 200));
  return std::nullopt;
}

std::string models_url(std::string connection_url) {
  connection_url = replace_all(std::move(connection_url), "ws://", "http://");
  connection_url = replace_all(std::move(connection_url), "wss://", "https://");
  return connection_url + "/v1/models";
}

// For example,
// {"data":[{"id":"openclaw/main","name":"Main"},{"id":"openclaw/default"},{"id":"gpt"}]} gives
// [{"id":"main","name":"Main"}]. A non-object document or a missing "data" array gives an empty
// array, not a failure.
nlohmann::json agents_from_model_list(const nlohmann::json& document) {
  constexpr std::string_view prefix = "openclaw/";
  auto entries = nlohmann::json::array();
  if (!document.is_object()) return entries;
  auto data = document.find("data");
  if (data == document.end() || !data->is_array()) return entries;
  for (const auto& model : *data) {
    if (!model.is_object()) continue;
    auto id_it = model.find("id");
    if (id_it == model.end() || !id_it->is_string()) continue;
    const std::string& full = id_it->get_ref<const std::string&>();
    if (!full.starts_with(prefix) || full == "openclaw/default") continue;
    std::string_view id = full;
    while (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    auto name_it = model.find("name");
    // Without a string "name", the full id, prefix included, serves as the name.
    std::string name = name_it != model.end() && name_it->is_string() ? name_it->get<std::string>() : full;
    nlohmann::json entry;
    entry["id"] = std::string(id);
    entry["name"] = name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<nlohmann::json> agents_in_list_answer(const nlohmann::json& frame) {
  if (frame.is_object()) {
    auto ok = frame.find("ok");
    // A missing "ok", or one that is not a boolean, is not a refusal; the frame goes on to the
    // payload checks.
    if (ok != frame.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto err = frame.find("error");
      return error("RPC returned ok=false: " + (err == frame.end() ? std::string("none") : err->dump()));
    }
  }
  // A frame without "payload" gives null here, so the error reads "RPC response unexpected format:
  // null".
  nlohmann::json payload =
      frame.is_object() && frame.contains("payload") ? frame["payload"] : nlohmann::json();
  if (payload.is_object() && payload.contains("agents") && payload["agents"].is_array())
    return payload["agents"];
  if (payload.is_array()) return payload;
  return error("RPC response unexpected format: " + payload.dump());
}

// CLI, then HTTP, then RPC. Each step returns nothing on failure, and the first value ends the
// search even when that value is an empty list.
Result<nlohmann::json> list_agents(GatewayClient& client) {
  if (auto v = list_agents_via_cli()) return *v;
  if (auto v = list_agents_via_http(client)) return *v;
  if (auto v = list_agents_via_rpc(client)) return *v;
  return error(
      "无法获取 agent 列表：CLI、Gateway HTTP API 与 RPC 均不可用。请确认本机已安装 openclaw 命令行工具，或 "
      "Gateway "
      "已开启 OpenAI 兼容模式。");
}

}  // namespace ulmaro
