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

#include "base/result.hpp"

namespace ulmaro {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Asked with the absolute target before a redirect is followed; an error stops the request there.
using RedirectCheck = std::function<Result<void>(const std::string& target)>;

// Takes the body piece by piece as it arrives, in place of HttpResponse::body (which stays empty);
// an error stops the transfer and becomes the response's body error.
using BodySink = std::function<Result<void>(std::string_view piece)>;

struct HttpRequest {
  std::string method;  // sent unchanged; any valid token
  std::string url;     // absolute http or https URL
  HeaderList headers;  // in order; a name may repeat
  std::optional<std::string> body;
  // A longer body is not read on (one announced longer not at all): the response then carries a
  // body error. It counts the bytes a sink takes as well.
  std::optional<std::uint64_t> max_body = std::nullopt;
  RedirectCheck check_redirect = nullptr;  // none: every redirect the client follows is taken
  BodySink body_sink = nullptr;            // none: the body is kept in the response
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string reason;  // the status line's phrase as sent; HTTP/2 has none, and then it is the registered one
  HeaderList headers;  // names in lower case, values as received, grouped by name
  std::string url;     // final URL after redirects
  std::string body;
  std::uint64_t body_bytes = 0;  // received, whether kept in `body` or given to a sink
  // Set when the head arrived but the body could not be read whole (the body then holds what came).
  std::optional<std::string> body_error;
  bool body_timed_out = false;  // that error is the total time-out running out
  bool body_too_long = false;   // that error is max_body
};

enum class HttpFailure {
  Invalid,  // the request itself is not valid (URL, scheme, header): nothing was sent
  Connect,  // no connection could be made (refused, unresolvable, TLS handshake)
  Timeout,  // the total time-out ran out before the head arrived
  Refused,  // the request's redirect check refused a target; the text is the check's
  Other,    // any other transport failure, redirect loops included
};

// Which redirects turn the request into a body-less GET (307 and 308 never do).
enum class RedirectRewrite {
  AllButHead,      // 301, 302 and 303, whatever the method; HEAD stays HEAD
  PostOrSeeOther,  // as browsers do: 303 always, 301 and 302 only a POST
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

// An address as the client sends it: scheme and host in lower case (an IPv6 host in brackets),
// the whole URL normalised.
struct UrlParts {
  std::string url, scheme, host;
};
// The parts of an absolute http or https URL; nothing when it is not one.
std::optional<UrlParts> parse_http_url(std::string_view url);

struct HttpClientSettings {
  // Zero: no limit of our own (libcurl's connect default still applies).
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{30'000};
  // Sent only when the request has no header of that name.
  HeaderList default_headers;
  int max_redirects = 10;
  RedirectRewrite redirect_rewrite = RedirectRewrite::AllButHead;
  // When set, a transfer that moves no byte for this long fails as timed out.
  std::optional<std::chrono::seconds> stall_timeout;
  long max_idle_connections = 10;
  std::chrono::seconds idle_lifetime{90};
  std::chrono::seconds keepalive_idle{60};
  // When set, asked about the first address and about every redirect target before it is
  // requested; a refusal fails the request with a text naming the address.
  std::function<bool(const UrlParts&)> allow_url;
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

// A header value the client sends: no control character but tab, so it cannot end its line early.
bool valid_header_value(std::string_view value);

// The value as text when it is only visible ASCII and tabs, else "".
std::string visible_header_value(std::string_view value);

}  // namespace ulmaro
