// Agent listing (the gateway's command line, its HTTP model list, then the "agents.list" request)
// and one-shot chat completion over the gateway's HTTP interface.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gateway/connection/gateway_client.hpp"

namespace ulmaro {

// The agents the local gateway knows, from the first of its three ways that answers; the fixed
// "无法获取 agent 列表：…" text when none does. Blocks the calling command thread.
Result<nlohmann::json> list_agents(GatewayClient& client);

// Sends one user message to "openclaw/<agentId>" at the gateway's chat-completions address and
// answers the first choice's content. Waits as long as the gateway keeps the request open.
Result<std::string> chat_with_agent(const std::string& agent_id, const std::string& message);

// ---- The pieces of the above, each with the log lines of its step ----

// The command line's standard output read as one JSON document, else the part from its first "["
// to its last "]"; nothing when neither parses.
std::optional<nlohmann::json> agents_from_cli_output(std::string_view stdout_bytes);
// The model-list address derived from the connection URL ("ws" becomes "http").
std::string models_url(std::string connection_url);
// [{"id","name"}] for every model "openclaw/<agent>" except "openclaw/default".
nlohmann::json agents_from_model_list(const nlohmann::json& document);
// The agents of an "agents.list" response frame, elements unchanged: the payload's "agents" array,
// else the payload itself when an array. Only "ok" as the boolean false is a refusal ("RPC returned
// ok=false: <error>"); any other shape is "RPC response unexpected format: <payload>".
Result<nlohmann::json> agents_in_list_answer(const nlohmann::json& frame);
// {"model":"openclaw/<agentId>","messages":[{"role":"user","content":message}]}, compact.
std::string chat_request_body(const std::string& agent_id, const std::string& message);
// The first choice's message content; the decoding error otherwise ("No response choices" for an
// empty list is told apart by the caller through `empty_choices`).
struct ChatReply {
  std::optional<std::string> content;
  bool empty_choices = false;
  std::string error;  // why the body is not a chat response
};
ChatReply parse_chat_response(std::string_view body);

}  // namespace ulmaro
