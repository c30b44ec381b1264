// corvel_fetch against the stand-in vendor on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/host_utils.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// Loopback stand-ins must never be sent to a proxy from the environment.
const ScopedEnv no_proxy("NO_PROXY", "*");

// Fields go in the order of the aggregate: method, url, headers, body. Leaving body out means no
// body at all, which differs from an empty string.
CorvelHttpRequest req(std::string method, std::string url, HeaderList headers = {},
                      std::optional<std::string> body = std::nullopt) {
  return {std::move(method), std::move(url), std::move(headers), std::move(body)};
}

// The body is kept as one binary value (printed as a list of byte values).
std::string body_text(const nlohmann::ordered_json& res) {
  // get_binary throws if "body" is not a binary value, so a body in any other form fails the test.
  const auto& bytes = res["body"].get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// What the vendor's /bytes/<n> sends.
std::string counting_bytes(std::size_t n) {
  std::string s(n, '\0');
  // Values wrap after 255, so the 300-byte case also covers repeated byte values.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

}  // namespace

TEST(CorvelFetch, SendsTheRequestAsThePageDescribesIt) {
  VendorStandin v;
  // POST and PUT send Content-Length 0 both with no body and with an empty body. Lowercase "post",
  // GET and DELETE send none. The three PATCH bytes give Content-Length 3, and body_seen is the
  // server's text form of them.
  struct Case {
    CorvelHttpRequest r;
    std::vector<std::string> content_length;  // the values the server saw
    std::string method_seen;
    std::string body_seen;
  } cases[] = {
      {req("POST", v.origin() + "/ok/a"), {"0"}, "POST", ""},
      {req("PUT", v.origin() + "/ok/a"), {"0"}, "PUT", ""},
      {req("POST", v.origin() + "/ok/a", {}, std::string()), {"0"}, "POST", ""},
      {req("post", v.origin() + "/ok/a"), {}, "post", ""},
      {req("GET", v.origin() + "/ok/a"), {}, "GET", ""},
      {req("DELETE", v.origin() + "/ok/a"), {}, "DELETE", ""},
      {req("PATCH", v.origin() + "/ok/a", {}, std::string("hi\xff")), {"3"}, "PATCH", "hi\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    // Counting before and after checks that each fetch makes exactly one request: no retry and no
    // hidden second call.
    auto before = v.requests().size();
    auto res = corvel_fetch(c.r);
    ASSERT_TRUE(res) << res.error();
    auto seen = v.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& got = seen.back();
    EXPECT_EQ(got["method"], c.method_seen);
    // header() returns every value of the named header. An empty vector means the header was
    // absent, and a duplicate would show as two entries.
    EXPECT_EQ(VendorStandin::header(got, "content-length"), c.content_length) << c.r.method;
    EXPECT_EQ(got["body"], c.body_seen);
    // libcurl's own additions stay out unless asked for.
    EXPECT_TRUE(VendorStandin::header(got, "content-type").empty());
    EXPECT_TRUE(VendorStandin::header(got, "expect").empty());
    EXPECT_TRUE(VendorStandin::header(got, "accept-encoding").empty());
  }
}

TEST(CorvelFetch, DefaultHeadersOnlyWhenThePageHasNone) {
  VendorStandin v;
  // The first request carries no headers and so gets the default User-Agent and Accept. The second
  // names its own User-Agent, which is sent as given.
  ASSERT_TRUE(corvel_fetch(req("GET", v.origin() + "/ok")));
  ASSERT_TRUE(
      corvel_fetch(req("GET", v.origin() + "/ok",
                       {{"User-Agent", "page/1"}, {"x-twice", "1"}, {"x-twice", "2"}, {"x-empty", ""}})));
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(VendorStandin::header(seen[0], "user-agent"), std::vector<std::string>{"corvel/0.1.0"});
  EXPECT_EQ(VendorStandin::header(seen[0], "accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(VendorStandin::header(seen[1], "user-agent"), std::vector<std::string>{"page/1"});
  // Repeated names are sent as separate lines in the page's order, and an empty value is still
  // sent.
  EXPECT_EQ(VendorStandin::header(seen[1], "x-twice"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(VendorStandin::header(seen[1], "x-empty"), std::vector<std::string>{""});
}

TEST(CorvelFetch, AnyStatusIsAResultWithTheRegisteredReason) {
  VendorStandin v;
  // A 500 answer is a successful result, not an error. Any status reaches the page.
  auto res = corvel_fetch(req("GET", v.origin() + "/s500json"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ((*res)["status"], 500);
  EXPECT_EQ((*res)["status_text"], "Internal Server Error");  // not the "Oops" the server sent
  EXPECT_EQ(body_text(*res), R"({"error":"boom"})");
  EXPECT_EQ((*res)["url"], v.origin() + "/s500json");
  std::vector<std::string> keys;
  // Iterating the ordered result checks the field order the page receives.
  for (auto it = res->begin(); it != res->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "status_text", "headers", "url", "body"}));
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // 599 has no registered phrase, so its text is empty.
  EXPECT_EQ(reason_phrase(599), "");
}

TEST(CorvelFetch, ResponseHeadersGroupedWithInvisibleValuesEmptied) {
  VendorStandin v;
  auto res = corvel_fetch(req("GET", v.origin() + "/headers"));
  ASSERT_TRUE(res) << res.error();
  std::vector<std::pair<std::string, std::string>> got;
  // Each header arrives as a [name, value] pair.
  for (const auto& h : (*res)["headers"]) got.emplace_back(h[0], h[1]);
  // Both x-multi values come together ahead of x-odd. x-odd comes back with an empty value, while
  // the tab inside x-tab's value is kept.
  std::vector<std::pair<std::string, std::string>> want = {{"x-multi", "a"},  {"x-multi", "c"},
                                                           {"x-odd", ""},     {"x-other", "b"},
                                                           {"x-tab", "a\tb"}, {"content-length", "1"}};
  EXPECT_EQ(got, want);
}

TEST(CorvelFetch, RedirectsGiveTheFinalUrl) {
  VendorStandin v;
  auto res = corvel_fetch(req("GET", v.origin() + "/redirect/302/ok/landed"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ((*res)["status"], 200);
  EXPECT_EQ((*res)["url"], v.origin() + "/ok/landed");

  // 303 turns a POST into a body-less GET; 307 repeats it with its body.
  ASSERT_TRUE(
      corvel_fetch(req("POST", v.origin() + "/redirect/303/ok/g", {{"Authorization", "Bearer k"}}, "x")));
  ASSERT_TRUE(corvel_fetch(req("POST", v.origin() + "/redirect/307/ok/p", {}, std::string("xyz"))));
  auto seen = v.requests();
  // There are two requests per redirect chain, each the redirect and then its target. That makes
  // index 3 the request after the 303 and index 5 the request after the 307.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[3]["method"], "GET");
  EXPECT_EQ(seen[3]["body_len"], 0);
  EXPECT_EQ(VendorStandin::header(seen[3], "authorization"),
            std::vector<std::string>{"Bearer k"});  // same origin
  EXPECT_EQ(seen[5]["method"], "POST");
  EXPECT_EQ(seen[5]["body"], "xyz");

  auto loop = corvel_fetch(req("GET", v.origin() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("Request failed: ")) << loop.error();
  // 6 earlier requests plus 11 from the loop: the first request and ten redirects followed before
  // the client gives up.
  EXPECT_EQ(v.requests().size(), 6u + 11u);  // the first request and ten redirects
}

TEST(CorvelFetch, FailuresAndTheirTexts) {
  VendorStandin v;
  // The request to this address is expected to fail to connect, and it never reaches the
  // VendorStandin server.
  std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  struct Case {
    CorvelHttpRequest r;
    std::string prefix;
  } cases[] = {
      {req("", v.origin() + "/ok"), "Invalid method: invalid HTTP method"},
      {req("GE T", v.origin() + "/ok"), "Invalid method: invalid HTTP method"},
      {req("GET", "file:///etc/hostname"), "Request failed: "},
      {req("GET", "ftp://127.0.0.1/x"), "Request failed: "},
      {req("GET", "not a url"), "Request failed: "},
      {req("GET", refused), "Request failed: "},
      {req("GET", v.origin() + "/ok", {{"x-a", "1\r\nx-injected: 1"}}), "Request failed: "},
      {req("GET", v.origin() + "/ok", {{"x-a\n", "1"}}), "Request failed: "},
      {req("GET", v.origin() + "/close"), "Request failed: "},
      {req("GET", v.origin() + "/shortbody"), "Failed to read response body: "},
  };
  for (const auto& c : cases) {
    auto res = corvel_fetch(c.r);
    ASSERT_FALSE(res) << c.r.url;
    EXPECT_TRUE(res.error().starts_with(c.prefix)) << c.r.url << ": " << res.error();
    // A prefix ending in ": " must be followed by the client's own text. The method error is
    // complete as it stands.
    if (c.prefix.ends_with(": ")) {
      EXPECT_GT(res.error().size(), c.prefix.size()) << "the client's text follows";
    }
  }
  // Only the two that were valid requests reached the server.
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The first request seen is /close. This proves the requests with line-broken headers were never
  // sent, and the second request is /shortbody.
  EXPECT_EQ(seen[0]["path"], "/close");
}

TEST(CorvelFetch, ABodyLongerThan64MiBIsRefused) {
  VendorStandin v;
  // (64 << 20) + 1 is 67108865 bytes, one past the 67108864 limit named in the error.
  auto over = corvel_fetch(req("GET", v.origin() + "/bytes/" + std::to_string((64 << 20) + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Failed to read response body: response body exceeds the limit of 67108864 bytes");
}

TEST(CorvelFetch, TheBodyReachesThePageAsByteValues) {
  VendorStandin v;
  TempDir home;
  // Sizes 0, 1 and 300 cover an empty body, one byte, and values that wrap past 255.
  for (std::size_t n : {0, 1, 300}) {
    std::string args = R"({"req":{"method":"GET","url":")" + v.origin() + "/bytes/" + std::to_string(n) +
                       R"(","headers":[]}})";
    // The command runs as its own process. HOME points at a temporary folder, and NO_PROXY=* keeps
    // the loopback request away from any proxy.
    auto r = run({ULMARO_CMD, "corvel_fetch", args}, {}, {"HOME=" + home.path.string(), "NO_PROXY=*"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto body = json::parse(r.out)["value"]["body"];
    ASSERT_TRUE(body.is_array()) << r.out;
    std::string got;
    // Each array element is one byte from 0 to 255, rebuilt here into a string.
    for (const auto& b : body) got.push_back(static_cast<char>(b.get<int>()));
    EXPECT_TRUE(got == counting_bytes(n)) << n;
    // No spaces, no per-byte objects: the same text a list of numbers gives.
    EXPECT_NE(r.out.find("\"body\":" + body.dump()), std::string::npos) << n;
  }
}

TEST(CorvelFetch, DecodesTheObjectAndArrayForms) {
  // The object form ignores extra fields and accepts a null body. The array form accepts three or
  // four elements, since the body may be left off. A body is a list of values from 0 to 255, and a
  // header is a pair of exactly two strings.
  struct Case {
    json in;
    std::string error;  // "" = decodes
  } cases[] = {
      {{{"method", "GET"}, {"url", "u"}, {"headers", json::array()}, {"extra", 1}}, ""},
      {{{"method", "GET"},
        {"url", "u"},
        {"headers", json::array({json::array({"a", "b"})})},
        {"body", nullptr}},
       ""},
      {json::array({"GET", "u", json::array()}), ""},
      {json::array({"GET", "u", json::array(), nullptr}), ""},
      {json::array({"GET", "u", json::array(), {1, 255}}), ""},
      {json::array({"GET", "u"}), "invalid length 2, expected struct CorvelHttpRequest with 4 elements"},
      {json::array({"GET", "u", json::array(), nullptr, 1}),
       "invalid length 5, expected fewer elements in array"},
      {"GET", "invalid type: string \"GET\", expected struct CorvelHttpRequest"},
      {{{"method", "GET"}, {"headers", json::array()}}, "missing field `url`"},
      {{{"method", 5}, {"url", "u"}, {"headers", json::array()}},
       "invalid type: integer `5`, expected a string"},
      {json::array({"GET", "u", {{"a"}}}), "invalid length 1, expected a tuple of size 2"},
      {json::array({"GET", "u", json::array(), {256}}), "invalid value: integer `256`, expected u8"},
      {json::array({"GET", "u", json::array(), {-1}}), "invalid value: integer `-1`, expected u8"},
      {json::array({"GET", "u", json::array(), "abc"}), "invalid type: string \"abc\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = decode_http_request(c.in);
    // Mapping success to "" lets one comparison cover both the cases that decode and the cases
    // that fail.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.in.dump();
  }
  auto r = decode_http_request(json::array({"PUT", "u", json::array({json::array({"k", "v"})}), {1, 255}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers, (HeaderList{{"k", "v"}}));
  // The body {1, 255} becomes two bytes. The string is built with a length because its bytes are
  // not text.
  EXPECT_EQ(r->body, std::string("\x01\xff", 2));
}

TEST(CorvelFetch, ThroughTheCommandTable) {
  VendorStandin v;
  TempDir home;
  std::string args = R"({"req":{"method":"GET","url":")" + v.origin() + R"(/ok","headers":[]}})";
  auto r = run({ULMARO_CMD, "corvel_fetch", args}, {}, {"HOME=" + home.path.string(), "NO_PROXY=*"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // ordered_json keeps the keys in the order the command printed them.
  auto line = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(line["value"]["status"], 200);
  EXPECT_EQ(line["value"]["status_text"], "OK");
  // The response is a record: its fields reach the page in their own order, not sorted.
  std::vector<std::string> keys;
  for (const auto& [k, _] : line["value"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "status_text", "headers", "url", "body"}));

  // No NO_PROXY is set here because decoding fails before any request is made. The error names
  // both the argument and the command.
  r = run({ULMARO_CMD, "corvel_fetch", R"({"req":["GET"]})"}, {}, {"HOME=" + home.path.string()});
  EXPECT_EQ(
      json::parse(r.out)["error"],
      "invalid args `req` for command `corvel_fetch`: invalid length 1, expected struct CorvelHttpRequest "
      "with 4 elements");
}
