// corvel_fetch: the page's HTTP requests, performed natively through the shared client.
#include <string>

#include "app/command_table.hpp"
#include "app/host_utils.hpp"
#include "base/log.hpp"

namespace ulmaro {

namespace {

// The most of a response body kept: the answer prints each byte as a number, about four bytes of
// text per byte, and the page holds it whole.
constexpr std::size_t kMaxFetchBody = std::size_t(64) << 20;

// For example, invalid_length(3, "a tuple of size 2") gives "invalid length 3, expected a tuple of
// size 2".
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Result<std::string> decode_text(const json& v) {
  if (!v.is_string()) return error(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Headers come as an array of [name, value] string pairs, kept in the given order, and an empty
// array means no headers. A pair of one element is reported as too short and one of three as too
// long.
Result<HeaderList> decode_headers(const json& v) {
  if (!v.is_array()) return error(invalid_type(v, "a sequence"));
  HeaderList out;
  for (const auto& pair : v) {
    if (!pair.is_array()) return error(invalid_type(pair, "a tuple of size 2"));
    if (pair.size() < 2) return error(invalid_length(pair.size(), "a tuple of size 2"));
    if (pair.size() > 2) return error(invalid_length(pair.size(), "fewer elements in array"));
    auto name = decode_text(pair[0]);
    if (!name) return error(name.error());
    auto value = decode_text(pair[1]);
    if (!value) return error(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// null means no body; otherwise the array holds integers 0 to 255, one byte each, so [] gives an
// empty but present body.
Result<std::optional<std::string>> decode_body(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_array()) return error(invalid_type(v, "a sequence"));
  std::string bytes;
  bytes.reserve(v.size());
  for (const auto& b : v) {
    if (b.is_number_unsigned() || b.is_number_integer()) {
      auto n = b.get<std::int64_t>();
      // An unsigned value above 255 may not fit the signed read, so it is set to 256 to fail the
      // range check; 300, 2^64-1 and -1 all give the u8 error.
      if (b.is_number_unsigned() && b.get<std::uint64_t>() > 255) n = 256;
      if (n < 0 || n > 255) return error("invalid value: integer `" + b.dump() + "`, expected u8");
      bytes.push_back(static_cast<char>(n));
    } else {
      // Floats, strings, booleans and other non-integers are refused as not u8.
      return error(invalid_type(b, "u8"));
    }
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<CorvelHttpRequest> decode_http_request(const json& v) {
  const json *method, *url, *headers, *body = nullptr;
  if (v.is_object()) {
    auto field = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    // All three required members are checked before any is decoded, so a missing one is reported
    // ahead of a badly typed one; body may be absent or null.
    for (const char* k : {"method", "url", "headers"})
      if (!field(k)) return error(std::string("missing field `") + k + "`");
    method = field("method");
    url = field("url");
    headers = field("headers");
    body = field("body");
  } else if (v.is_array()) {
    // The array form takes three or four elements, and the fourth is the body.
    if (v.size() < 3) return error(invalid_length(v.size(), "struct CorvelHttpRequest with 4 elements"));
    if (v.size() > 4) return error(invalid_length(v.size(), "fewer elements in array"));
    method = &v[0];
    url = &v[1];
    headers = &v[2];
    if (v.size() == 4) body = &v[3];
  } else {
    return error(invalid_type(v, "struct CorvelHttpRequest"));
  }
  CorvelHttpRequest req;
  // Decoded in the order method, url, headers, body; the first failure becomes the answer.
  auto m = decode_text(*method);
  if (!m) return error(m.error());
  auto u = decode_text(*url);
  if (!u) return error(u.error());
  auto h = decode_headers(*headers);
  if (!h) return error(h.error());
  req.method = std::move(*m);
  req.url = std::move(*u);
  req.headers = std::move(*h);
  if (body) {
    auto b = decode_body(*body);
    if (!b) return error(b.error());
    req.body = std::move(*b);
  }
  return req;
}

Result<nlohmann::ordered_json> corvel_fetch(const CorvelHttpRequest& req) {
  HttpClient* client = http_client();
  if (!client) return error("Failed to build shared HTTP client");
  // The method must be an HTTP token before anything is sent.
  if (!is_http_token(req.method)) return error("Invalid method: invalid HTTP method");

  // kMaxFetchBody is handed to the client with the request; a body that cannot be read in full
  // comes back as body_error and fails below.
  HttpRequest out{req.method, req.url, req.headers, req.body, kMaxFetchBody};
  // A body-less POST or PUT still says how long its (empty) body is; some servers insist on it.
  if ((req.method == "POST" || req.method == "PUT") && !req.body)
    out.headers.emplace_back("content-length", "0");

  HttpOutcome got = client->send(out);
  if (!got) return error("Request failed: " + got.error->text);
  HttpResponse& r = *got.response;
  if (r.body_error) return error("Failed to read response body: " + *r.body_error);

  log::info(log::root_module, "corvel_fetch completed method={} url={} status={} body_len={}", req.method,
            req.url, r.status, r.body.size());

  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  // Each header becomes a two-element array, with its value passed through visible_header_value,
  // in the order received.
  for (const auto& [name, value] : r.headers) headers.push_back({name, visible_header_value(value)});
  // The body stays one byte per byte: it prints as the list of byte values the page expects.
  nlohmann::ordered_json::binary_t body(std::vector<std::uint8_t>(r.body.begin(), r.body.end()));
  // The text copy is released once the byte vector holds the body, so the two are not both kept
  // while the answer is built.
  std::string().swap(r.body);
  nlohmann::ordered_json res;
  // ordered_json keeps insertion order, so the record prints status, status_text, headers, url and
  // body in that order.
  res["status"] = r.status;
  res["status_text"] = std::string(reason_phrase(r.status));
  res["headers"] = std::move(headers);
  res["url"] = r.url;
  res["body"] = nlohmann::ordered_json::binary(std::move(body));
  return res;
}

}  // namespace ulmaro
