// The HTTP client's body limit against the stand-in vendor on loopback: announced and counted
// lengths, exactly at the limit and one byte over.
#include "base/http_client.hpp"

#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

namespace {

const ScopedEnv no_proxy("NO_PROXY", "*");

}  // namespace

TEST(HttpClientBodyLimit, KeepsABodyUpToTheLimitAndRefusesALongerOne) {
  VendorStandin v;
  auto client = HttpClient::create({});
  ASSERT_TRUE(client);
  const std::string refused = "response body exceeds the limit of 300 bytes";
  struct Case {
    std::string method, path;
    std::size_t body_size;   // when kept whole
    std::string body_error;  // "" = none
  } cases[] = {
      {"GET", "/bytes/300", 300, ""},
      {"GET", "/bytes/301", 0, refused},    // announced: refused before the body is read
      {"GET", "/bytesclose/300", 300, ""},  // no length given: counted as it comes
      {"GET", "/bytesclose/301", 0, refused},
      {"GET", "/bytesclose/100000", 0, refused},
      {"HEAD", "/bytes/100000", 0, ""},  // a length on a body-less answer is no body
      {"GET", "/redirect/302/bytes/300", 300, ""},
  };
  for (const auto& c : cases) {
    HttpRequest r{c.method, v.origin() + c.path, {}, std::nullopt, std::size_t(300)};
    auto got = client->send(r);
    ASSERT_TRUE(got) << c.path << ": " << got.error->text;
    EXPECT_EQ(got.response->status, 200) << c.path;
    if (c.body_error.empty()) {
      EXPECT_EQ(got.response->body.size(), c.body_size) << c.method << " " << c.path;
    } else {
      EXPECT_LE(got.response->body.size(), 300u) << c.method << " " << c.path;  // never more than the limit
    }
    EXPECT_EQ(got.response->body_error.value_or(""), c.body_error) << c.method << " " << c.path;
  }
}
