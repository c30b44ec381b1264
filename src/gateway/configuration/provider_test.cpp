// test_ai_connection: one model-list request with the user's key, answered with a short text.
#include <chrono>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace {}

// A code that reason_phrase has no text for is shown with "<unknown status code>".
std::string status_line(std::uint16_t status) {
  auto reason = reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::string body_excerpt(std::string_view body, std::size_t max_bytes) {
  return std::string(utf8_prefix(lossy_utf8(body), max_bytes));
}

// Explicit arguments override the provider's defaults, and an empty base_url counts as absent. An
// invalid key is refused before any default is looked up.
Result<ProbeRequest> provider_probe_request(std::string_view provider, const std::string& api_key,
                                            const std::optional<std::string>& base_url,
                                            std::optional<bool> auth_header) {
  if (auto k = check_single_line("api_key", api_key); !k) return error(k.error());
  auto defaults = provider_defaults(provider);
  bool vendor_style = auth_header.value_or(defaults.auth_header);
  std::string base = base_url && !base_url->empty() ? *base_url : defaults.base_url;
  if (base.empty()) return error("请提供 API 地址");
  if (!is_http_url(base)) return error(std::string(kBadBaseUrl));
  while (!base.empty() && base.back() == '/') base.pop_back();
  ProbeRequest r{base + "/models", {}};
  // The vendor style sends the key in x-api-key together with a version header; every other
  // provider gets a Bearer token.
  if (vendor_style)
    r.headers = {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}};
  else
    r.headers = {{"Authorization", "Bearer " + api_key}};
  return r;
}

Result<std::string> test_ai_connection(std::string_view provider, const std::string& api_key,
                                       const std::optional<std::string>& base_url,
                                       std::optional<bool> auth_header) {
  auto probe = provider_probe_request(provider, api_key, base_url, auth_header);
  if (!probe) return error(probe.error());

  // A client of its own: the 10 s limit bounds how long the page waits for the answer.
  HttpClientSettings settings;
  // One 10 s value bounds both connecting and the whole request.
  settings.connect_timeout = settings.total_timeout = std::chrono::seconds(10);
  auto client = HttpClient::create(settings);
  if (!client) return error("创建 HTTP 客户端失败: out of memory");

  log::info(log::gateway_module, "test_ai_connection: GET {}", probe->url);
  // The body matters only for the error text of an unexpected status.
  auto want_body = [](std::uint16_t s) { return !(s >= 200 && s <= 299) && s != 401 && s != 403; };
  HttpOutcome got = client->send({"GET", probe->url, probe->headers, std::nullopt}, want_body);
  if (!got) {
    log::error(log::gateway_module, "test_ai_connection: request failed: {}", got.error->text);
    // Timeouts and connection failures get fixed hints; any other failure passes the client's text
    // through.
    switch (got.error->kind) {
      case HttpFailure::Timeout:
        return error("连接超时，请检查网络或 API 地址");
      case HttpFailure::Connect:
        return error("无法连接服务器，请检查 API 地址");
      default:
        return error("连接失败: " + got.error->text);
    }
  }
  const HttpResponse& r = *got.response;
  if (r.status >= 200 && r.status <= 299) return std::string("连接成功");
  if (r.status == 401 || r.status == 403) return error("API Key 无效，请检查后重试");
  // When the body could not be read, the excerpt stays empty and the error ends with ": ".
  std::string excerpt = r.body_error ? std::string() : body_excerpt(r.body, 150);
  log::warn(log::gateway_module, "test_ai_connection: {} - {}", status_line(r.status), excerpt);
  return error("服务器返回错误 (" + std::to_string(r.status) + "): " + excerpt);
}

}  // namespace ulmaro
