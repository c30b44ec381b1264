// The page's HTTP facility: requests to the deployment's own hosts, sent through the shared HTTP
// client. No toolkit types here, so it runs on any thread.
#pragma once

#include <functional>
#include <string>

#include "app/command_table.hpp"
#include "base/http_client.hpp"

namespace ulmaro::shell {

// Whether a URL may be fetched; asked for the first URL and for every redirect target.
using UrlScope = std::function<Result<void>(const std::string& url)>;

// https only, to the community service, the package bucket or a host of the storage provider, with
// no credentials in the URL; "url not allowed by the HTTP scope: <url>" otherwise.
Result<void> http_scope(const std::string& url);

// The facility's client, built on first use: a transfer fails after five minutes without a byte
// moving, never for its length alone; redirects change the method as browsers do. nullptr when it
// could not be built.
const HttpClient* facility_client();

// http.fetch: `url` with the page's {method?, headers?: [[name, value]...], body?: Base64}, sent
// while `scope` allows each URL. The answer is {status, status_text (the phrase sent), url,
// headers, body: Base64} for any status, or the error text. Blocks until the body is in.
Answer http_fetch(const HttpClient* client, const std::string& url, const json& args, const UrlScope& scope);

}  // namespace ulmaro::shell
