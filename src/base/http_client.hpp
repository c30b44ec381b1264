// The HTTP client on libcurl: one process-wide client for the page's requests (`http_client`) and
// short-lived clients with their own time-outs for the connection tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulmaro {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // sent unchanged; any valid token
  std::string url;     // absolute http or https URL
  HeaderList headers;  // in order; a name may repeat
  std::optional<std::string> body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // names in lower case, values as received, grouped by name
  std::string url;     // final URL after redirects
  std::string body;
  // Set when the head arrived but the body could not be read whole (the body then holds what came).
  std::optional<std::string> body_error;
};

enum class HttpFailure {
  Invalid,  // the request itself is not valid (URL, scheme, header): nothing was sent
  Connect,  // no connection could be made (refused, unresolvable, TLS handshake)
  Timeout,  // the total time-out ran out before the head arrived
  Other,    // any other transport failure, redirect loops included
};

struct HttpError {
  HttpFailure kind;
  std::string text;
};

// The response, or the failure that came before its head.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
  explicit operator bool() const { return response.has_value(); }
};

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{30'000};
  // Sent only when the request has no header of that name.
  HeaderList default_headers;
  int max_redirects = 10;
  long max_idle_connections = 10;
  std::chrono::seconds idle_lifetime{90};
  std::chrono::seconds keepalive_idle{60};
};

// Decides, once the final head is in, whether the body is wanted. A test that needs only the
// status answers as soon as the status arrives instead of waiting on a slow body.
using WantBody = std::function<bool(std::uint16_t status)>;

class HttpClient {
 public:
  // nullptr when libcurl cannot give the handles (out of memory).
  static std::unique_ptr<HttpClient> create(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from any number of threads at once; they share the connection pool.
  HttpOutcome send(const HttpRequest& request, const WantBody& want_body = {}) const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shared client, built on first use and kept for the life of the process; nullptr only when it
// could not be built.
HttpClient* http_client();

// The registered reason phrase of a status code ("Not Found"), or "" for a code that has none.
std::string_view reason_phrase(std::uint16_t status);

// Whether the text is an absolute http or https URL the client would send to.
bool is_http_url(std::string_view s);

// A token as RFC 9110 defines it (methods and header names).
bool is_http_token(std::string_view s);

// The value as text when it is only visible ASCII and tabs, else "".
std::string visible_header_value(std::string_view value);

}  // namespace ulmaro
