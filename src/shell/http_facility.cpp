/*
 * Guards and runs the page's HTTP requests. http_scope parses a URL and admits only https to the
 * configured hosts, with no user info. facility_client builds one shared client on first use.
 * http_fetch checks the scope, validates the method, filters the page's headers and decodes its
 * Base64 body before sending. It also sets the same scope as the redirect check, so every hop is
 * held to it. Failures become error texts, and any response, whatever its status, becomes a JSON
 * object with a Base64 body.
 */
#include "shell/http_facility.hpp"

#include <cctype>
#include <memory>

#include "base/glib_ptr.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"

#ifndef ULMARO_HTTP_SERVICE_HOST
#define ULMARO_HTTP_SERVICE_HOST "community.ulmaro.example"
#endif
#ifndef ULMARO_HTTP_BUCKET_HOST
#define ULMARO_HTTP_BUCKET_HOST "ulmaro-packages.storage.example"
#endif
#ifndef ULMARO_HTTP_STORAGE_DOMAIN
#define ULMARO_HTTP_STORAGE_DOMAIN "storage.example"
#endif

namespace ulmaro::shell {

namespace {

// The name is lowered first, so case does not matter. Besides the two exact hosts, any subdomain
// of the storage domain passes, e.g. "a.storage.example" with the defaults; "storage.example"
// itself fails the length test, and "xstorage.example" lacks the leading dot.
bool host_allowed(const std::string& host) {
  std::string h = ascii_lower(host);
  std::string provider = "." + std::string(ULMARO_HTTP_STORAGE_DOMAIN);
  return h == ULMARO_HTTP_SERVICE_HOST || h == ULMARO_HTTP_BUCKET_HOST ||
         (h.size() > provider.size() &&
          h.compare(h.size() - provider.size(), provider.size(), provider) == 0);
}

// Headers the client would refuse are left out, as the page's own requests leave them out, rather
// than failing the whole request.
HeaderList page_headers(const json& args) {
  HeaderList out;
  auto h = args.find("headers");
  if (h == args.end() || !h->is_array()) return out;
  for (const auto& pair : *h) {
    // Entries that are not two-string arrays are dropped silently; only well-formed entries with
    // an invalid name or value are logged.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    auto name = pair[0].get<std::string>();
    auto value = pair[1].get<std::string>();
    if (!is_http_token(name) || !valid_header_value(value)) {
      log::warn(log::root_module, "http.fetch: header {} left out: not a valid header", name);
      continue;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Base64 as GLib reads it: characters outside the alphabet are skipped, not refused.
std::optional<std::string> page_body(const json& args) {
  auto b = args.find("body");
  // A missing body, or one that is not a string, means no body at all; a null decode result gives
  // an empty body instead.
  if (b == args.end() || !b->is_string()) return std::nullopt;
  gsize n = 0;
  GStringPtr raw(reinterpret_cast<gchar*>(g_base64_decode(b->get_ref<const std::string&>().c_str(), &n)));
  return std::string(raw ? raw.get() : "", raw ? n : 0);
}

}  // namespace

Result<void> http_scope(const std::string& url) {
  GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  bool ok = uri && g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0 && g_uri_get_host(uri.get()) &&
            host_allowed(g_uri_get_host(uri.get())) && !g_uri_get_userinfo(uri.get());
  if (!ok) return error("url not allowed by the HTTP scope: " + url);
  return {};
}

const HttpClient* facility_client() {
  // Static local initialisation runs once and is thread-safe, so concurrent first calls from
  // workers share one client.
  static const std::unique_ptr<HttpClient> client = [] {
    HttpClientSettings s;
    s.connect_timeout = std::chrono::minutes(5);
    s.total_timeout = std::chrono::hours(24 * 365);  // downloads of any length, while bytes keep coming
    s.stall_timeout = std::chrono::minutes(5);
    s.redirect_rewrite = RedirectRewrite::PostOrSeeOther;
    return HttpClient::create(std::move(s));
  }();
  return client.get();
}

Answer http_fetch(const HttpClient* client, const std::string& url, const json& args, const UrlScope& scope) {
  // The scope is checked first, so a refused URL gets the scope's message even when the method is
  // invalid too.
  if (auto r = scope(url); !r) return error(r.error());
  std::string method = "GET";
  if (auto m = args.find("method"); m != args.end() && m->is_string()) method = m->get<std::string>();
  std::string invalid = "Invalid request: " + method + " " + url;
  if (!is_http_token(method)) return error(invalid);
  if (!client) return error("Request failed: the HTTP client could not be built");

  HttpRequest req{method, url, page_headers(args), page_body(args)};
  // Redirects are checked here, not left to the client alone, so a redirect never leaves the scope.
  req.check_redirect = scope;
  HttpOutcome got = client->send(req);
  if (!got) {
    const HttpError& e = *got.error;
    // Refused errors keep their own text, Invalid ones reuse the bad-method message, and all other
    // failures get the "Request failed: " prefix.
    if (e.kind == HttpFailure::Refused) return error(e.text);
    if (e.kind == HttpFailure::Invalid) return error(invalid);
    return error("Request failed: " + e.text);
  }
  const HttpResponse& r = *got.response;
  // A body that broke off after the headers fails the whole request, although a status was
  // received.
  if (r.body_error) return error("Request failed: " + *r.body_error);
  json headers = json::array();
  for (const auto& [name, value] : r.headers) headers.push_back(json::array({name, value}));
  // A plain object: its keys reach the page sorted, as they always have.
  json answer = {{"status", r.status},
                 {"status_text", r.reason},
                 {"url", r.url},
                 {"headers", std::move(headers)},
                 {"body", base64_encode(r.body)}};
  return answer;
}

}  // namespace ulmaro::shell
