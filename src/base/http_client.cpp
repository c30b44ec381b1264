/*
 * Sends HTTP requests through libcurl with one shared pool of connections, name look-ups and TLS
 * sessions, and follows redirects itself instead of letting libcurl do it. `HttpClient::send`
 * checks the request, parses its URL into a `Hop`, then runs one easy handle per hop. `configure`
 * wires `on_header` and `on_body` to an `Exchange`, which records the head, decides whether to
 * stop after it, and collects or streams the body. A redirect head ends the transfer early,
 * `follow_redirect` rewrites the hop for the next URL, and the loop repeats until a final
 * response, a failure or the redirect limit, all under one deadline.
 */
#include "base/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "base/text.hpp"

namespace ulmaro {

namespace {

// Runs libcurl's process-wide initialisation once, whichever thread gets here first; `create` and
// `is_http_url` call it before they make handles.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters that release each easy handle, header list, URL handle and libcurl-allocated string on
// every return path.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

// ASCII case-insensitive comparison for header names; the unsigned char cast keeps `std::tolower`
// defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HeaderList& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& p) { return iequals(p.first, name); });
}

// Drops every header whose name matches any of `names`, ignoring case, including repeats of the
// same name.
void remove_headers(HeaderList& h, std::initializer_list<std::string_view> names) {
  std::erase_if(h, [&](const auto& p) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(p.first, n); });
  });
}

// Strips spaces and tabs at both ends: "  a b " gives "a b", and a value of only blanks gives an
// empty string.
std::string trim_ows(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The normalised absolute URL, or the reason it is not one we send.
struct ParsedUrl {
  std::string url, scheme, host, origin;
  // Non-empty means the URL is not used; the other fields may then be only partly filled.
  std::string error;
};

// Reads the parts out of a URL handle that curl_url_set already accepted. Each `CurlStr(raw)`
// takes ownership of the string libcurl just returned, so `raw` can be reused for the next part.
// Only http and https pass; a missing host or port leaves that piece empty in `origin` rather than
// failing.
ParsedUrl parse_url(CURLU* u) {
  ParsedUrl out;
  char* raw = nullptr;
  if (auto rc = curl_url_get(u, CURLUPART_SCHEME, &raw, 0); rc != CURLUE_OK) {
    out.error = curl_url_strerror(rc);
    return out;
  }
  out.scheme = ascii_lower(CurlStr(raw).get());
  if (out.scheme != "http" && out.scheme != "https") {
    out.error = "unsupported URL scheme: " + out.scheme;
    return out;
  }
  if (auto rc = curl_url_get(u, CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    out.error = curl_url_strerror(rc);
    return out;
  }
  out.url = CurlStr(raw).get();
  std::string port;
  if (curl_url_get(u, CURLUPART_HOST, &raw, 0) == CURLUE_OK) out.host = ascii_lower(CurlStr(raw).get());
  // CURLU_DEFAULT_PORT makes libcurl report 80 or 443 when the URL names no port, which keeps
  // origins comparable across hops.
  if (curl_url_get(u, CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) == CURLUE_OK) port = CurlStr(raw).get();
  out.origin = out.scheme + "://" + out.host + ":" + port;
  return out;
}

// What one exchange (one hop of a redirect chain) collected.
struct Exchange {
  // Borrowed from `send`; an empty function here means every body is wanted.
  const WantBody* want_body = nullptr;
  // When set and non-empty, body bytes go to it instead of `body`.
  const BodySink* sink = nullptr;
  // `received` never exceeds this, because `on_body` refuses any chunk that would pass it.
  std::optional<std::uint64_t> max_body;
  bool head_request = false;  // the answer carries no body whatever its length says
  bool follow_redirects = true;
  // Reset by each status line, so after interim heads it holds the final head's code.
  std::uint16_t status = 0;
  std::string reason;
  HeaderList headers;
  std::optional<std::string> location;
  // Taken from Content-Length only when that value is all digits; it lets an oversized body be
  // refused before any of it is read.
  std::optional<std::uint64_t> declared_length;
  // Set at the blank line that ends a final (non-1xx) head; `send` uses it to tell a failed
  // connection from a response.
  bool head_done = false;
  bool redirect = false;  // the head is a redirect we follow; its body is not wanted
  bool stopped = false;   // we ended the transfer on purpose after the head
  bool too_long = false;  // the body outgrew max_body
  // The sink's own error text, which the response reports in place of any transport error.
  std::optional<std::string> sink_error;
  std::string body;
  std::uint64_t received = 0;
};

// Only these codes are followed; 300, 304 and 305 come back as ordinary responses.
bool is_redirect(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// "HTTP/1.1 404 Not Found": the code and the phrase. HTTP/2 and later send no phrase at all.
void read_status_line(std::string_view line, Exchange& x) {
  // "HTTP/1.1 404 Not Found" gives rest "404 Not Found", status 404 and reason "Not Found";
  // "HTTP/2 200" gives rest "200" and takes "OK" from `reason_phrase`. A line with no space leaves
  // rest empty, and atoi of an empty string makes the status 0.
  auto sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  x.status = static_cast<std::uint16_t>(std::atoi(std::string(rest.substr(0, 3)).c_str()));
  if (line.starts_with("HTTP/1."))
    x.reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
  else
    x.reason = std::string(reason_phrase(x.status));
}

// libcurl calls this once per header line, line ending included, for every head of the transfer.
// Returning anything but `total` makes libcurl abort with a write error; that is how a transfer is
// ended after the head, and `stopped` or `too_long` record that the abort was meant.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  size_t total = line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim (1xx) one is replaced by the one that follows it.
    x->headers.clear();
    // Location and length belong to the head as well; clearing them keeps an interim head's fields
    // from steering the final response.
    x->location.reset();
    x->declared_length.reset();
    read_status_line(line, *x);
    return total;
  }
  if (line.empty()) {
    if (x->status < 200) return total;  // end of an interim head
    x->head_done = true;
    // A redirect is taken only when Location was present; a 3xx without one is returned as a
    // response. Stopping here means the redirect's body is never downloaded.
    if (x->follow_redirects && is_redirect(x->status) && x->location) {
      x->redirect = true;
      x->stopped = true;
      return 0;
    }
    // `want_body` sees the status and may decline the body; the head is still returned, with an
    // empty body.
    if (x->want_body && *x->want_body && !(*x->want_body)(x->status)) {
      x->stopped = true;
      return 0;
    }
    // A body announced as too long is refused before any of it is read.
    bool body_follows = !x->head_request && x->status != 204 && x->status != 304;
    // HEAD, 204 and 304 answers carry no body, so their Content-Length is ignored. Example:
    // max_body 1000 and Content-Length 5000 on a 200 sets too_long; the same head on a HEAD
    // request passes.
    if (x->max_body && body_follows && x->declared_length && *x->declared_length > *x->max_body) {
      x->too_long = true;
      return 0;
    }
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !x->headers.empty()) {
    // Only the stored value grows; a folded Location or Content-Length keeps what was read from
    // the first line.
    x->headers.back().second += " " + trim_ows(line);  // obsolete line folding
    return total;
  }
  auto colon = line.find(':');
  // Lines with no colon are skipped without error.
  if (colon == std::string_view::npos) return total;
  // Names are stored lowercased, so later lookups and `group_by_name` can compare them exactly.
  auto name = ascii_lower(line.substr(0, colon));
  auto value = trim_ows(line.substr(colon + 1));
  // With several Location headers the last one wins.
  if (name == "location") x->location = value;
  if (name == "content-length" && !value.empty() &&
      value.find_first_not_of("0123456789") == std::string::npos)
    x->declared_length = std::strtoull(value.c_str(), nullptr, 10);
  x->headers.emplace_back(std::move(name), std::move(value));
  return total;
}

// Receives body chunks. The check is written as `len > max - received` so nothing can overflow,
// and because `received` never passes the limit the subtraction cannot wrap. Example: limit 100,
// received 90, a chunk of 20 exceeds the 10 left, so too_long is set and none of that chunk is
// kept.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  if (x->max_body && len > *x->max_body - x->received) {
    x->too_long = true;
    return 0;
  }
  if (x->sink && *x->sink) {
    // A sink that rejects a chunk aborts the transfer; its error text replaces the transport error
    // in the response.
    if (auto taken = (*x->sink)(std::string_view(data, len)); !taken) {
      x->sink_error = taken.error();
      return 0;
    }
  } else {
    x->body.append(data, len);
  }
  // Counted for sink and buffer alike, so body_bytes is right even when `body` stays empty.
  x->received += len;
  return len;
}

// Maps a libcurl result to the coarse failure kinds callers see; any code not listed, including
// the write error raised when a callback stops a transfer, becomes Other.
HttpFailure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailure::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::Invalid;
    default:
      return HttpFailure::Other;
  }
}

// Headers in the order received, grouped by name in the order each name first appeared.
HeaderList group_by_name(HeaderList in) {
  HeaderList out;
  out.reserve(in.size());
  // Example: a:1, b:2, a:3 becomes a:1, a:3, b:2. `taken` makes sure each entry is moved exactly
  // once, though each name's scan starts over from its first position.
  std::vector<bool> taken(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (taken[i]) continue;
    // Copied because the inner loop moves the very entry it was read from, starting with j equal
    // to i.
    const std::string name = in[i].first;
    for (size_t j = i; j < in.size(); ++j)
      if (!taken[j] && in[j].first == name) {
        taken[j] = true;
        out.push_back(std::move(in[j]));
      }
  }
  return out;
}

// An outcome that carries only an error and no response.
HttpOutcome fail(HttpFailure kind, std::string text) {
  HttpOutcome o;
  o.error = HttpError{kind, std::move(text)};
  return o;
}

// Checked before anything is sent: a CR or LF would let a header smuggle further lines.
std::optional<std::string> invalid_request(const HttpRequest& req) {
  // The method and header names follow the same token rule; the URL is checked afterwards by
  // libcurl.
  if (!is_http_token(req.method)) return "invalid HTTP method";
  for (const auto& [name, value] : req.headers) {
    if (!is_http_token(name)) return "invalid HTTP header name";
    if (!valid_header_value(value)) return "invalid HTTP header value";
  }
  return std::nullopt;
}

// The request as the next hop sends it; redirects rewrite it.
struct Hop {
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
  // Also serves as the previous URL when a redirect checks whether the origin changed.
  ParsedUrl target;
};

// libcurl's sockets with close-on-exec from the start: a process a library starts meanwhile from
// another thread must not inherit a connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // OR-ing SOCK_CLOEXEC into the type sets the flag atomically at creation, leaving no gap before
  // a separate fcntl; returning CURL_SOCKET_BAD makes libcurl treat the attempt as a failed
  // connect.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The header lines as libcurl takes them, without the additions of its own that the caller did
// not ask for.
Slist header_lines(const Hop& hop) {
  Slist list;
  auto add = [&](const std::string& line) {
    // curl_slist_append returns the list head after appending; the pointer lets go first so that
    // reset does not free the list it belongs to. A failed append returns null and that line is
    // left out.
    if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
      list.release();
      list.reset(next);
    }
  };
  // In libcurl's header list, "Name;" sends a header with an empty value, whereas "Name:" alone
  // would remove it.
  for (const auto& [name, value] : hop.headers) add(value.empty() ? name + ";" : name + ": " + value);
  // A body set through POSTFIELDS would make libcurl add a form Content-Type of its own; an empty
  // "Content-Type:" suppresses it.
  if (hop.body && !has_header(hop.headers, "content-type")) add("Content-Type:");
  // Likewise suppresses libcurl's own Expect: 100-continue for larger bodies, so the body goes out
  // without waiting for an interim reply.
  if (!has_header(hop.headers, "expect")) add("Expect:");
  return list;
}

// One exchange's handle. The pointers it is given (hop, headers, exchange, error buffer) must
// outlive the transfer.
void configure(CURL* c, const HttpClientSettings& s, CURLSH* share, const Hop& hop, const curl_slist* headers,
               Exchange& x, char* errbuf, std::chrono::milliseconds remaining) {
  curl_easy_setopt(c, CURLOPT_URL, hop.target.url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  // Keeps libcurl from using signals for timeouts, which several threads could not share.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // `send` follows redirects itself so that each hop can be checked and rewritten.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Bodies are delivered exactly as the server sent them, still compressed if it compressed them.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_idle.count()));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, s.max_idle_connections);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_lifetime.count()));
  // remaining is zero when the client has no total limit.
  auto connect_limit = s.connect_timeout;
  // Example: connect_timeout 10 s with 3 s left gives a 3 s connect limit, and connect_timeout 0
  // with 3 s left gives 3 s too; with no total limit connect_timeout stays as set, and a negative
  // value is clamped to zero below.
  if (remaining.count() > 0 && (connect_limit.count() <= 0 || remaining < connect_limit))
    connect_limit = remaining;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(connect_limit.count(), 0)));
  // Zero when unlimited, which libcurl takes as no timeout.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  // A transfer that averages under one byte per second for stall_timeout->count() seconds is
  // aborted by libcurl.
  if (s.stall_timeout) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.stall_timeout->count()));
  }
  // libcurl writes its detailed message here; `send` prefers it over the generic text for the
  // code.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // NOBODY makes libcurl send HEAD and expect no body; any other method, or a GET that carries a
  // body, is named explicitly so that POSTFIELDS below does not turn it into POST.
  if (hop.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET" || hop.body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    // libcurl keeps this pointer without copying, so the body in `hop` must stay alive until the
    // transfer ends; the explicit size lets the body hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body->data());
  }
}

// With no `allow_url` set, every URL passes.
bool refused_by(const HttpClientSettings& s, const ParsedUrl& p) {
  return s.allow_url && !s.allow_url(UrlParts{p.url, p.scheme, p.host});
}

// Turns the hop into the request the redirect asks for; the failure when it may not be followed.
std::optional<HttpOutcome> follow_redirect(Hop& hop, CURLU* url, const Exchange& x, const HttpRequest& req,
                                           const HttpClientSettings& s) {
  // Setting a relative Location on the handle resolves it against the current hop's URL.
  if (curl_url_set(url, CURLUPART_URL, x.location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(HttpFailure::Other, "error following redirect: invalid Location " + *x.location);
  auto next = parse_url(url);
  if (!next.error.empty()) return fail(HttpFailure::Other, "error following redirect: " + next.error);
  if (refused_by(s, next))
    return fail(HttpFailure::Other, "error following redirect: address refused: " + next.url);
  // The request's own check runs last and is the only refusal reported as Refused.
  if (req.check_redirect) {
    if (auto r = req.check_redirect(next.url); !r) return fail(HttpFailure::Refused, r.error());
  }
  // Decides which redirects become a GET without body. Under AllButHead any 301, 302 or 303 does,
  // but HEAD stays HEAD. Otherwise a 303 does, and a 301 or 302 only after POST; PostOrSeeOther
  // then sets GET in every such case, even after HEAD. Example: a PUT answered by 302 becomes GET
  // under AllButHead and stays PUT otherwise.
  bool to_get = s.redirect_rewrite == RedirectRewrite::AllButHead
                    ? x.status <= 303
                    : x.status == 303 || (x.status <= 302 && hop.method == "POST");
  if (to_get) {
    if (s.redirect_rewrite == RedirectRewrite::PostOrSeeOther ||
        (hop.method != "GET" && hop.method != "HEAD"))
      hop.method = "GET";
    hop.body.reset();
    // These headers described the dropped body and would misdescribe the new request.
    remove_headers(hop.headers, {"content-length", "content-type", "content-encoding", "transfer-encoding"});
  }
  // Credentials stay with the origin they were meant for.
  if (next.origin != hop.target.origin)
    remove_headers(hop.headers, {"authorization", "proxy-authorization", "cookie", "www-authenticate"});
  // Assigned only after the origin comparison, which needs the old target.
  hop.target = std::move(next);
  return std::nullopt;
}

// Builds the response from a completed head. Precedence: a sink error, then an over-limit body,
// then a transport error; a transfer stopped on purpose after the head gets no body error even
// though libcurl reports one.
HttpOutcome response_of(Exchange& x, const Hop& hop, CURLcode rc, std::string error_text) {
  HttpOutcome o;
  auto& r = o.response.emplace();
  r.status = x.status;
  r.reason = std::move(x.reason);
  // `reason`, headers and `body` are moved out, so `x` is spent after this.
  r.headers = group_by_name(std::move(x.headers));
  r.url = hop.target.url;
  r.body = std::move(x.body);
  r.body_bytes = x.received;
  if (x.sink_error) {
    r.body_error = std::move(x.sink_error);
  } else if (x.too_long) {
    r.body_too_long = true;
    r.body_error = "response body exceeds the limit of " + std::to_string(*x.max_body) + " bytes";
  } else if (rc != CURLE_OK && !x.stopped) {
    r.body_error = std::move(error_text);
    r.body_timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  }
  return o;
}

}  // namespace

// Owns the shared pool and the locks libcurl calls around it; its address is the share's user
// data, so it must stay at one place while the share exists.
struct HttpClient::Impl {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data; the access mode is ignored, so
  // readers also lock exclusively.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[d].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* user) { static_cast<Impl*>(user)->locks[d].unlock(); }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

// Returns null when libcurl cannot make the share handle.
std::unique_ptr<HttpClient> HttpClient::create(HttpClientSettings settings) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->share = curl_share_init();
  // Returning here destroys `impl`, and its destructor skips the null share.
  if (!impl->share) return nullptr;
  // Connections, name look-ups and TLS sessions are pooled across requests; cookies are not.
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // Registered before sharing is switched on, so the lock callbacks always find the Impl.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// Runs the whole redirect chain synchronously on the calling thread. Request and URL problems fail
// before any connection; once a final head arrives, body problems are reported inside the response
// rather than as a failure.
HttpOutcome HttpClient::send(const HttpRequest& req, const WantBody& want_body) const {
  const auto& s = impl_->settings;
  if (auto bad = invalid_request(req)) return fail(HttpFailure::Invalid, *bad);

  // One URL handle for the whole chain: each Location is resolved against the hop before it.
  Url url(curl_url());
  if (!url) return fail(HttpFailure::Other, "out of memory");
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return fail(HttpFailure::Invalid, std::string("builder error: ") + curl_url_strerror(rc));
  Hop hop{req.method, req.headers, req.body, parse_url(url.get())};
  if (!hop.target.error.empty()) return fail(HttpFailure::Invalid, "builder error: " + hop.target.error);
  if (refused_by(s, hop.target)) return fail(HttpFailure::Invalid, "address refused: " + hop.target.url);
  // Defaults only fill in names the request did not set, compared ignoring case.
  for (const auto& [name, value] : s.default_headers)
    if (!has_header(hop.headers, name)) hop.headers.emplace_back(name, value);

  const bool limited = s.total_timeout.count() > 0;
  // One deadline for every hop, so redirects share the total budget instead of each getting it
  // afresh.
  const auto deadline = std::chrono::steady_clock::now() + s.total_timeout;
  for (int redirects = 0;; ++redirects) {
    // Zero passed to libcurl means no limit.
    auto remaining = std::chrono::milliseconds(0);
    if (limited) {
      remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (remaining.count() <= 0)
        return fail(HttpFailure::Timeout,
                    "Operation timed out after " + std::to_string(s.total_timeout.count()) + " milliseconds");
    }
    Easy h(curl_easy_init());
    if (!h) return fail(HttpFailure::Other, "out of memory");
    // Zeroed so that an untouched buffer can be told from a message libcurl wrote.
    char errbuf[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.want_body = &want_body;
    x.sink = &req.body_sink;
    x.max_body = req.max_body;
    x.head_request = hop.method == "HEAD";
    // With max_redirects 0, redirect heads are returned as responses.
    x.follow_redirects = s.max_redirects > 0;
    // Lives until the end of this iteration, past curl_easy_perform, as libcurl needs.
    Slist headers = header_lines(hop);
    configure(h.get(), s, impl_->share, hop, headers.get(), x, errbuf, remaining);

    CURLcode rc = curl_easy_perform(h.get());
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // No final head: a clean finish means the server closed early; otherwise the libcurl code
    // decides the failure kind.
    if (!x.head_done) {
      if (rc == CURLE_OK) return fail(HttpFailure::Other, "connection closed before the response head");
      return fail(classify(rc), std::move(text));
    }
    if (!x.redirect) return response_of(x, hop, rc, std::move(text));
    // Example: with max_redirects 2 the first two redirects are followed and the third fails here.
    if (redirects >= s.max_redirects)
      return fail(HttpFailure::Other, "error following redirect: too many redirects");
    // The next hop starts on a fresh easy handle, while the share keeps the connection for reuse.
    if (auto stop = follow_redirect(hop, url.get(), x, req, s)) return std::move(*stop);
  }
}

// Like `is_http_url`, but returns the normalised URL with lowercased scheme and host; null on any
// parse failure.
std::optional<UrlParts> parse_http_url(std::string_view text) {
  Url url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  auto p = parse_url(url.get());
  if (!p.error.empty()) return std::nullopt;
  return UrlParts{std::move(p.url), std::move(p.scheme), std::move(p.host)};
}

HttpClient* http_client() {
  // A function-local static: exactly one client even when first calls race.
  static const std::unique_ptr<HttpClient> shared = [] {
    HttpClientSettings s;
    // Sent with every request through this client unless the request sets a header of the same
    // name.
    s.default_headers = {{"user-agent", "corvel/0.1.0"}, {"accept", "*/*"}};
    return HttpClient::create(std::move(s));
  }();
  return shared.get();
}

bool is_http_url(std::string_view s) {
  // c_str() would end a value with a NUL early and let a cut address pass.
  if (s.find('\0') != std::string_view::npos) return false;
  global_init();
  Url url(curl_url());
  if (!url) return false;
  std::string text(s);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  return parse_url(url.get()).error.empty();
}

// Accepts HTTP token characters, letters and digits as `std::isalnum` judges them plus the listed
// symbols; an empty string is rejected.
bool is_http_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// Rejects control bytes other than tab, and DEL; bytes from 0x80 up pass, as does an empty value.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Stricter than `valid_header_value`: any byte outside tab and printable ASCII, non-ASCII
// included, yields an empty string instead of the value.
std::string visible_header_value(std::string_view v) {
  bool visible = std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
  return visible ? std::string(v) : std::string();
}

// Returns string literals, so the views stay valid; any code not listed gives an empty view, which
// `read_status_line` stores as an empty reason.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace ulmaro
