#include "base/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "base/text.hpp"

namespace ulmaro {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HeaderList& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& p) { return iequals(p.first, name); });
}

void remove_headers(HeaderList& h, std::initializer_list<std::string_view> names) {
  std::erase_if(h, [&](const auto& p) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(p.first, n); });
  });
}

// Control characters other than tab would let a value end the header line early.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string trim_ows(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The normalised absolute URL, or the reason it is not one we send.
struct ParsedUrl {
  std::string url, scheme, origin;
  std::string error;
};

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
  std::string host, port;
  if (curl_url_get(u, CURLUPART_HOST, &raw, 0) == CURLUE_OK) host = ascii_lower(CurlStr(raw).get());
  if (curl_url_get(u, CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) == CURLUE_OK) port = CurlStr(raw).get();
  out.origin = out.scheme + "://" + host + ":" + port;
  return out;
}

// What one exchange (one hop of a redirect chain) collected.
struct Exchange {
  const WantBody* want_body = nullptr;
  bool follow_redirects = true;
  std::uint16_t status = 0;
  HeaderList headers;
  std::optional<std::string> location;
  bool head_done = false;
  bool redirect = false;  // the head is a redirect we follow; its body is not wanted
  bool stopped = false;   // we ended the transfer on purpose after the head
  std::string body;
};

bool is_redirect(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  size_t total = line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim (1xx) one is replaced by the one that follows it.
    x->headers.clear();
    x->location.reset();
    auto sp = line.find(' ');
    x->status = sp == std::string_view::npos ? 0 : static_cast<std::uint16_t>(std::atoi(std::string(line.substr(sp + 1, 3)).c_str()));
    return total;
  }
  if (line.empty()) {
    if (x->status < 200) return total;  // end of an interim head
    x->head_done = true;
    if (x->follow_redirects && is_redirect(x->status) && x->location) {
      x->redirect = true;
      x->stopped = true;
      return 0;
    }
    if (x->want_body && *x->want_body && !(*x->want_body)(x->status)) {
      x->stopped = true;
      return 0;
    }
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !x->headers.empty()) {
    x->headers.back().second += " " + trim_ows(line);  // obsolete line folding
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  auto name = ascii_lower(line.substr(0, colon));
  auto value = trim_ows(line.substr(colon + 1));
  if (name == "location") x->location = value;
  x->headers.emplace_back(std::move(name), std::move(value));
  return total;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->body.append(data, size * n);
  return size * n;
}

HttpFailure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return HttpFailure::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpFailure::Invalid;
    default: return HttpFailure::Other;
  }
}

// Headers in the order received, grouped by name in the order each name first appeared.
HeaderList group_by_name(HeaderList in) {
  HeaderList out;
  out.reserve(in.size());
  std::vector<bool> taken(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = in[i].first;
    for (size_t j = i; j < in.size(); ++j)
      if (!taken[j] && in[j].first == name) {
        taken[j] = true;
        out.push_back(std::move(in[j]));
      }
  }
  return out;
}

}  // namespace

struct HttpClient::Impl {
  HttpClientSettings settings;
  CURLSH* share = nullptr;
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

std::unique_ptr<HttpClient> HttpClient::create(HttpClientSettings settings) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->share = curl_share_init();
  if (!impl->share) return nullptr;
  // Connections, name look-ups and TLS sessions are pooled across requests; cookies are not.
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpOutcome HttpClient::send(const HttpRequest& req, const WantBody& want_body) const {
  const auto& s = impl_->settings;
  auto fail = [](HttpFailure kind, std::string text) {
    HttpOutcome o;
    o.error = HttpError{kind, std::move(text)};
    return o;
  };

  if (!is_http_token(req.method)) return fail(HttpFailure::Invalid, "invalid HTTP method");
  // Checked before anything is sent: a CR or LF would let a header smuggle further lines.
  for (const auto& [name, value] : req.headers) {
    if (!is_http_token(name)) return fail(HttpFailure::Invalid, "invalid HTTP header name");
    if (!valid_header_value(value)) return fail(HttpFailure::Invalid, "invalid HTTP header value");
  }

  Url url(curl_url());
  if (!url) return fail(HttpFailure::Other, "out of memory");
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail(HttpFailure::Invalid, std::string("builder error: ") + curl_url_strerror(rc));
  auto target = parse_url(url.get());
  if (!target.error.empty()) return fail(HttpFailure::Invalid, "builder error: " + target.error);

  std::string method = req.method;
  HeaderList headers = req.headers;
  std::optional<std::string> body = req.body;
  for (const auto& [name, value] : s.default_headers)
    if (!has_header(headers, name)) headers.emplace_back(name, value);

  const auto deadline = std::chrono::steady_clock::now() + s.total_timeout;
  for (int hop = 0;; ++hop) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
      return fail(HttpFailure::Timeout, "Operation timed out after " + std::to_string(s.total_timeout.count()) +
                                            " milliseconds");

    Easy h(curl_easy_init());
    if (!h) return fail(HttpFailure::Other, "out of memory");
    char errbuf[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.want_body = &want_body;
    x.follow_redirects = s.max_redirects > 0;

    Slist list;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next) {
        list.release();
        list.reset(next);
      }
    };
    for (const auto& [name, value] : headers) add(value.empty() ? name + ";" : name + ": " + value);
    // libcurl's own additions that the caller did not ask for.
    if (body && !has_header(headers, "content-type")) add("Content-Type:");
    if (!has_header(headers, "expect")) add("Expect:");

    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(c, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_idle.count()));
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, s.max_idle_connections);
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_lifetime.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(s.connect_timeout, remaining).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }

    CURLcode rc = curl_easy_perform(c);
    auto text = [&] { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };

    if (!x.head_done) {
      if (rc == CURLE_OK) return fail(HttpFailure::Other, "connection closed before the response head");
      return fail(classify(rc), text());
    }

    if (x.redirect) {
      if (hop >= s.max_redirects) return fail(HttpFailure::Other, "error following redirect: too many redirects");
      if (curl_url_set(url.get(), CURLUPART_URL, x.location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail(HttpFailure::Other, "error following redirect: invalid Location " + *x.location);
      auto next = parse_url(url.get());
      if (!next.error.empty()) return fail(HttpFailure::Other, "error following redirect: " + next.error);
      // 301, 302 and 303 continue as a body-less GET; 307 and 308 repeat the request as it was.
      if (x.status <= 303) {
        if (method != "GET" && method != "HEAD") method = "GET";
        body.reset();
        remove_headers(headers, {"content-length", "content-type", "content-encoding", "transfer-encoding"});
      }
      // Credentials stay with the origin they were meant for.
      if (next.origin != target.origin)
        remove_headers(headers, {"authorization", "proxy-authorization", "cookie", "www-authenticate"});
      target = std::move(next);
      continue;
    }

    HttpOutcome o;
    o.response.emplace();
    auto& r = *o.response;
    r.status = x.status;
    r.headers = group_by_name(std::move(x.headers));
    r.url = target.url;
    r.body = std::move(x.body);
    if (rc != CURLE_OK && !x.stopped) r.body_error = text();
    return o;
  }
}

HttpClient* http_client() {
  // A function-local static: exactly one client even when first calls race.
  static const std::unique_ptr<HttpClient> shared = [] {
    HttpClientSettings s;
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
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  return parse_url(url.get()).error.empty();
}

bool is_http_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

std::string visible_header_value(std::string_view v) {
  bool visible = std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
  return visible ? std::string(v) : std::string();
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace ulmaro
