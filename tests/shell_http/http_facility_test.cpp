// The page's HTTP facility against the stand-in vendor on loopback: the facility's own client, with
// a scope that admits the stand-in (the real scope admits only https to the deployment's hosts).
#include "shell/http_facility.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/sys.hpp"
#include "support/environment.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// Set for the whole test binary, so the facility's client goes straight to the loopback server
// instead of through any proxy named in the environment.
const ScopedEnv no_proxy("NO_PROXY", "*");

// The stand-in's origin, except paths under /outside.
shell::UrlScope standin_scope(const VendorStandin& v) {
  // A URL passes only if it starts with the origin plus "/" and not with the origin plus
  // "/outside". For example, origin + "/ok/a" passes, while origin + "/outside/b" and the bare
  // origin fail. The error text matches the one shell::http_scope gives, so the later tests can
  // compare it exactly.
  return [origin = v.origin()](const std::string& url) -> Result<void> {
    if (!url.starts_with(origin + "/") || url.starts_with(origin + "/outside"))
      return error("url not allowed by the HTTP scope: " + url);
    return {};
  };
}

// Each call builds a fresh scope from the server's origin. With the default empty args nothing
// sets a method, and the request goes out as GET (checked on the third request below).
Answer fetch(const VendorStandin& v, const std::string& path, json args = json::object()) {
  return shell::http_fetch(shell::facility_client(), v.origin() + path, args, standin_scope(v));
}

}  // namespace

// The answer carries exactly five fields, and "status_text" is the reason phrase the server sent
// ("Oops"), not a standard phrase for 500. The body comes back as Base64 of the raw bytes, and the
// headers as a list of [name, value] pairs.
TEST(HttpFacility, AnswersWithThePhraseSentAndTheBodyInBase64) {
  VendorStandin v;
  auto a = fetch(v, "/s500json");
  ASSERT_TRUE(a) << a.error();
  std::vector<std::string> keys;
  // Collecting the keys in iteration order pins the exact field set: no extra field may appear and
  // none may be missing.
  for (const auto& [k, _] : a->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "headers", "status", "status_text", "url"}));
  EXPECT_EQ((*a)["status"], 500);
  EXPECT_EQ((*a)["status_text"], "Oops");
  EXPECT_EQ((*a)["url"], v.origin() + "/s500json");
  EXPECT_EQ((*a)["body"], base64_encode(R"({"error":"boom"})"));
  EXPECT_EQ((*a)["headers"][0], nlohmann::ordered_json::array({"content-type", "application/json"}));
}

// The same header name given twice reaches the server twice, in order. The Base64 body "aGk="
// arrives as "hi".
TEST(HttpFacility, SendsTheMethodHeadersAndBodyThePageGives) {
  VendorStandin v;
  ASSERT_TRUE(fetch(v, "/ok/a",
                    {{"method", "PUT"},
                     {"headers", json::array({json::array({"x-one", "1"}), json::array({"x-one", "2"})})},
                     {"body", "aGk="}}));
  // GLib's reading of Base64 skips characters outside the alphabet.
  ASSERT_TRUE(fetch(v, "/ok/b", {{"method", "POST"}, {"body", "aG*k="}}));
  // Headers the client cannot send are left out; the request still goes.
  ASSERT_TRUE(
      fetch(v, "/ok/c",
            {{"headers", json::array({json::array({"x-a\n", "1"}), json::array({"x-b", "1\r\nx-injected: 1"}),
                                      json::array({"x-ok", "1"}), json::array({"x-short"})})}}));
  // v.requests() records every request the server received, in order. So the first three fetches
  // map to seen[0..2].
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  EXPECT_EQ(seen[0]["body"], "hi");
  EXPECT_EQ(VendorStandin::header(seen[0], "x-one"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen[1]["body"], "hi");
  EXPECT_EQ(seen[2]["method"], "GET");
  EXPECT_EQ(VendorStandin::header(seen[2], "x-ok"), std::vector<std::string>{"1"});
  // A value carrying CR/LF is not sent, and the line smuggled into it never becomes a header of
  // its own. The well-formed x-ok is still sent.
  EXPECT_TRUE(VendorStandin::header(seen[2], "x-b").empty());
  EXPECT_TRUE(VendorStandin::header(seen[2], "x-injected").empty());
}

// 301 and 302 turn POST into GET and drop the body, but 301 keeps PUT. 303 turns any method into
// GET. 307 and 308 keep both method and body. Every path ends at /ok/a.
TEST(HttpFacility, RedirectsChangeTheMethodAsBrowsersDo) {
  VendorStandin v;
  struct Case {
    std::string method, path, method_seen, body_seen;
  } cases[] = {
      {"POST", "/redirect/302/ok/a", "GET", ""},    {"POST", "/redirect/301/ok/a", "GET", ""},
      {"PUT", "/redirect/301/ok/a", "PUT", "hi"},   {"PUT", "/redirect/303/ok/a", "GET", ""},
      {"POST", "/redirect/307/ok/a", "POST", "hi"}, {"DELETE", "/redirect/308/ok/a", "DELETE", "hi"},
  };
  for (const auto& c : cases) {
    auto a = fetch(v, c.path, {{"method", c.method}, {"body", "aGk="}});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["status"], 200);
    EXPECT_EQ((*a)["url"], v.origin() + "/ok/a");
    // The last recorded request is the one made after the redirect, so its method and body show
    // what the client resent.
    auto last = v.requests().back();
    EXPECT_EQ(last["method"], c.method_seen) << c.method << " " << c.path;
    EXPECT_EQ(last["body"], c.body_seen) << c.method << " " << c.path;
  }
}

// A URL outside the scope fails before anything is sent. The redirect chain is checked hop by hop:
// its two in-scope hops are requested, and the outside target is refused before a third request.
TEST(HttpFacility, ScopeIsCheckedForTheUrlAndEveryRedirect) {
  VendorStandin v;
  auto first = fetch(v, "/outside/a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "url not allowed by the HTTP scope: " + v.origin() + "/outside/a");
  EXPECT_TRUE(v.requests().empty());

  // The first hop goes to /redirect/302/outside/b, whose redirect points to /outside/b, the URL
  // named in the error.
  auto hop = fetch(v, "/redirect/302/redirect/302/outside/b");
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error(), "url not allowed by the HTTP scope: " + v.origin() + "/outside/b");
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 2u);  // the target outside was never asked
  EXPECT_EQ(seen[1]["path"], "/redirect/302/outside/b");
}

// The scope admits everything, so every failure here comes from the request itself. Two kinds
// appear: a bad method gives the exact text "Invalid request: <method> <url>", and connection
// faults give "Request failed: " followed by a detail.
TEST(HttpFacility, FailuresAndTheirTexts) {
  VendorStandin v;
  std::string refused = "http://127.0.0.1:" + std::to_string(refused_port());
  auto everywhere = [](const std::string&) -> Result<void> { return {}; };
  struct Case {
    std::string url;
    json args;
    std::string prefix;  // the whole text when it does not end in ": "
  } cases[] = {
      {v.origin() + "/ok", {{"method", "GE T"}}, "Invalid request: GE T " + v.origin() + "/ok"},
      {v.origin() + "/ok", {{"method", ""}}, "Invalid request:  " + v.origin() + "/ok"},
      {refused + "/", json::object(), "Request failed: "},
      {v.origin() + "/close", json::object(), "Request failed: "},
      {v.origin() + "/shortbody", json::object(), "Request failed: "},
      {v.origin() + "/loop", json::object(), "Request failed: "},
  };
  for (const auto& c : cases) {
    auto a = shell::http_fetch(shell::facility_client(), c.url, c.args, everywhere);
    ASSERT_FALSE(a) << c.url;
    // A prefix ending in ": " pins only the start of the text and requires some detail after it.
    // Any other prefix must equal the whole text.
    if (c.prefix.ends_with(": ")) {
      EXPECT_TRUE(a.error().starts_with(c.prefix) && a.error().size() > c.prefix.size())
          << c.url << ": " << a.error();
    } else {
      EXPECT_EQ(a.error(), c.prefix);
    }
  }
}

// The real scope admits only https, with the service and bucket hosts matched exactly. For the
// storage domain it admits a subdomain only, with the host matched case-insensitively. It refuses
// user:password in the URL and anything that is not a URL.
TEST(HttpFacility, ScopeAdmitsHttpsToTheDeploymentHostsOnly) {
  const std::string service = ULMARO_HTTP_SERVICE_HOST, bucket = ULMARO_HTTP_BUCKET_HOST,
                    storage = ULMARO_HTTP_STORAGE_DOMAIN;
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + service + "/api/x?y=1", true},
      {"https://" + bucket + "/pkg.deb", true},
      {"https://eu-1." + storage + "/obj", true},
      {"https://EU-1." + storage + "/obj", true},
      {"https://" + storage + "/obj", false},
      {"https://" + storage + ".evil.example/", false},
      {"https://evil" + storage + "/", false},
      {"http://" + service + "/api", false},
      {"https://user:pw@" + service + "/api", false},
      {"https://evil.example/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto r = shell::http_scope(c.url);
    EXPECT_EQ(bool(r), c.allowed) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), "url not allowed by the HTTP scope: " + c.url);
    }
  }
}
