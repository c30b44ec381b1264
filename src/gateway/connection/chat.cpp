// One user message to one agent through the gateway's chat-completions interface.
#include <fmt/format.h>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/agents.hpp"
#include "gateway/connection/connection.hpp"

namespace ulmaro {

namespace {

// This address is fixed, unlike the model-list address, which is derived from the client's
// configured URL.
constexpr auto kChatUrl = "http://127.0.0.1:18789/v1/chat/completions";

// The gateway may take as long as the agent needs; ten years stands for "no limit".
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365 * 10);

}  // namespace

// ordered_json keeps "model" before "messages", and "role" before "content". For agent "main" and
// message "hi": {"model":"openclaw/main","messages":[{"role":"user","content":"hi"}]}. Invalid
// UTF-8 is replaced rather than making dump throw.
std::string chat_request_body(const std::string& agent_id, const std::string& message) {
  nlohmann::ordered_json m;
  m["role"] = "user";
  m["content"] = message;
  nlohmann::ordered_json body;
  body["model"] = "openclaw/" + agent_id;
  body["messages"] = nlohmann::ordered_json::array({m});
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ChatReply parse_chat_response(std::string_view body) {
  ChatReply r;
  // Lone surrogates in the body are replaced instead of failing the parse.
  auto doc = parse_json(body, nullptr, LoneSurrogates::Replace);
  if (!doc) {
    r.error = "error decoding response body: " + doc.error();
    return r;
  }
  // Each failure returns a copy of r carrying only the prefixed reason; content stays empty.
  auto bad = [&](std::string why) {
    r.error = "error decoding response body: " + why;
    return r;
  };
  if (!doc->is_object()) return bad(invalid_type(*doc, "struct ChatResponse"));
  auto choices = doc->find("choices");
  if (choices == doc->end()) return bad("missing field `choices`");
  if (!choices->is_array()) return bad("choices: " + invalid_type(*choices, "a sequence"));
  // Every choice must decode, as the whole list is one record.
  std::optional<std::string> first;
  // Every choice is checked, so a malformed second choice fails the reply even when the first is
  // well formed; only the first content is kept.
  for (const auto& c : *choices) {
    if (!c.is_object()) return bad(invalid_type(c, "struct Choice"));
    auto msg = c.find("message");
    if (msg == c.end()) return bad("missing field `message`");
    if (!msg->is_object()) return bad(invalid_type(*msg, "struct ResponseMessage"));
    auto content = msg->find("content");
    if (content == msg->end()) return bad("missing field `content`");
    if (!content->is_string()) return bad(invalid_type(*content, "a string"));
    if (!first) first = content->get<std::string>();
  }
  // An empty "choices" array is neither an error nor content; the caller reports it separately.
  if (!first) {
    r.empty_choices = true;
    return r;
  }
  r.content = std::move(first);
  return r;
}

Result<std::string> chat_with_agent(const std::string& agent_id, const std::string& message) {
  log::info(log::gateway_module, "chat_with_agent called: agent={}, message={}", agent_id, message);
  HttpClientSettings s;
  s.connect_timeout = s.total_timeout = kNoLimit;
  auto http = HttpClient::create(s);
  if (!http) {
    log::error(log::gateway_module, "Failed to call Gateway: {}", "out of memory");
    return error("无法连接 Gateway: out of memory");
  }
  // The token is read fresh on each call via read_openclaw_token, not taken from a client's
  // configuration.
  HttpRequest req{
      "POST",
      kChatUrl,
      {{"Authorization", "Bearer " + read_openclaw_token()}, {"Content-Type", "application/json"}},
      chat_request_body(agent_id, message)};
  auto out = http->send(req);
  if (!out) {
    log::error(log::gateway_module, "Failed to call Gateway: {}", out.error->text);
    return error("无法连接 Gateway: " + out.error->text);
  }
  const auto& resp = *out.response;
  if (resp.status < 200 || resp.status > 299) {
    // The error text includes the body, converted lossily, unless the body itself could not be
    // read.
    std::string text = resp.body_error ? std::string() : lossy_utf8(resp.body);
    log::error(log::gateway_module, "Gateway returned error: {} - {}", status_line(resp.status), text);
    return error(fmt::format("Gateway 错误: {} - {}", status_line(resp.status), text));
  }
  ChatReply reply;
  // A body read failure is reported with the same prefix as a decoding failure.
  if (resp.body_error)
    reply.error = "error decoding response body: " + *resp.body_error;
  else
    reply = parse_chat_response(resp.body);
  if (!reply.error.empty()) {
    log::error(log::gateway_module, "Failed to parse Gateway response: {}", reply.error);
    return error("解析响应失败: " + reply.error);
  }
  // This is checked only after the error test, so content is always present at the return below.
  if (reply.empty_choices) return error("No response choices");
  return *reply.content;
}

}  // namespace ulmaro
