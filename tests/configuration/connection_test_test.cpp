// test_ai_connection and test_video_model against the stand-in vendor on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// A namespace-scope object, so it is set once for the whole test binary; requests to the loopback
// server then skip any proxy the environment names.
const ScopedEnv no_proxy("NO_PROXY", "*");

// Folds a Result into one string, "ok:" plus the value or "err:" plus the error, so each case
// states both outcome and message in a single expected value.
std::string answer(const Result<std::string>& r) { return r ? "ok:" + *r : "err:" + r.error(); }

}  // namespace

// Checks only how the probe request is built; nothing is sent, so hosts such as h need not
// resolve.
TEST(ProviderProbe, BaseAddressAndHeaderStyle) {
  struct Case {
    std::string provider;
    std::optional<std::string> base;
    std::optional<bool> auth;
    // An empty url marks a case where provider_probe_request must fail; refusal then holds the
    // expected error, which defaults to the missing-address message.
    std::string url;  // "" = refused
    bool vendor_style;
    std::string refusal = "请提供 API 地址";
  } cases[] = {
      {"deepseek", std::nullopt, std::nullopt, "https://api.deepseek.com/v1/models", false},
      {"deepseek", "", std::nullopt, "https://api.deepseek.com/v1/models", false},
      {"anthropic", std::nullopt, std::nullopt, provider_defaults("anthropic").base_url + "/models", true},
      {"anthropic", "http://h/x", false, "http://h/x/models", false},
      {"custom", "http://h/v1///", std::nullopt, "http://h/v1/models", false},
      {"custom", "http://h/v1", true, "http://h/v1/models", true},
      // An address that is not an http or https URL is refused before any request.
      {"custom", "///", std::nullopt, "", false, std::string(kBadBaseUrl)},
      {"custom", "ftp://h/v1", std::nullopt, "", false, std::string(kBadBaseUrl)},
      {"custom", "http://h/v1\r\nX-Evil: 1", std::nullopt, "", false, std::string(kBadBaseUrl)},
      {"custom", std::nullopt, std::nullopt, "", false},
      {"custom", "", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    auto r = provider_probe_request(c.provider, "k1", c.base, c.auth);
    if (c.url.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(r) << c.provider;
    EXPECT_EQ(r->url, c.url);
    // vendor_style picks the two-header form with x-api-key, otherwise a single Bearer
    // Authorization header; the lists are compared in order.
    HeaderList want = c.vendor_style ? HeaderList{{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}
                                     : HeaderList{{"Authorization", "Bearer k1"}};
    EXPECT_EQ(r->headers, want) << c.provider;
  }
}

TEST(ProviderConnectionTest, AnswersByStatus) {
  VendorStandin v;
  // refused_port() names a loopback port that refuses connections, which exercises the
  // cannot-connect message rather than an answer by status.
  std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1";
  struct Case {
    std::string base;
    std::string want;
  } cases[] = {
      {v.origin() + "/ok/v1//", "ok:连接成功"},
      {v.origin() + "/s401/v1", "err:API Key 无效，请检查后重试"},
      {v.origin() + "/s403/v1", "err:API Key 无效，请检查后重试"},
      {v.origin() + "/s404long/v1", "err:服务器返回错误 (404): " + std::string(149, 'a')},
      {v.origin() + "/s500empty/v1", "err:服务器返回错误 (500): "},
      // The status is the answer; a body that never finishes is not waited for.
      {v.origin() + "/hangbody/200", "ok:连接成功"},
      {v.origin() + "/hangbody/401", "err:API Key 无效，请检查后重试"},
      {refused, "err:无法连接服务器，请检查 API 地址"},
  };
  // The path prefix on each base tells the server which status and body to send; the 404 case
  // expects 149 'a' characters of its body after the status.
  for (const auto& c : cases)
    EXPECT_EQ(answer(test_ai_connection("custom", "k1", c.base, std::nullopt)), c.want);

  // The malformed address fails before any request, so it adds nothing to the request log read
  // below.
  auto bad = test_ai_connection("custom", "k1", "///", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kBadBaseUrl);

  // Only the first logged request is inspected. It is the "/ok/v1//" case, showing the doubled
  // slash collapsed, a GET to models and Bearer auth with no x-api-key.
  auto seen = v.requests();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/ok/v1/models");
  EXPECT_EQ(VendorStandin::header(seen[0], "authorization"), std::vector<std::string>{"Bearer k1"});
  EXPECT_TRUE(VendorStandin::header(seen[0], "x-api-key").empty());
}

TEST(ProviderConnectionTest, VendorHeadersAndNoRequestWithoutAddress) {
  VendorStandin v;
  EXPECT_EQ(answer(test_ai_connection("anthropic", "k2", v.origin() + "/ok/v1", std::nullopt)),
            "ok:连接成功");
  EXPECT_EQ(answer(test_ai_connection("custom", "k3", v.origin() + "/ok/v1", true)), "ok:连接成功");
  // An unknown provider with no address fails without a request, which is why exactly two requests
  // are expected below.
  EXPECT_EQ(answer(test_ai_connection("nobody", "k4", std::nullopt, std::nullopt)), "err:请提供 API 地址");
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Request 0 comes from the anthropic provider and request 1 from custom with auth true. Both
  // must carry the key in x-api-key plus the version header, and no Authorization.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(VendorStandin::header(seen[i], "x-api-key"), std::vector<std::string>{i == 0 ? "k2" : "k3"});
    EXPECT_EQ(VendorStandin::header(seen[i], "anthropic-version"), std::vector<std::string>{"2023-06-01"});
    EXPECT_TRUE(VendorStandin::header(seen[i], "authorization").empty());
  }
}

TEST(VideoModelTest, AnswersByStatusAndBody) {
  VendorStandin v;
  TempHome home;
  // Points video calls at the loopback server. It is cleared with "" at the end so later code sees
  // the default origin.
  set_video_origin_for_tests(v.origin());
  // mb holds 51 characters, 2 ASCII and 49 three-byte ones, so the mb500 case checks that the cut
  // counts characters and keeps them whole; s500 expects 150 'x'.
  std::string mb = "ab";
  for (int i = 0; i < 49; ++i) mb += "中";
  struct Case {
    std::string model;
    std::string want;
  } cases[] = {
      {" ok ", "ok:连接成功"},
      {"k401", "err:API Key 无效，请检查后重试"},
      {"k403", "err:API Key 无效，请检查后重试"},
      {"e400", "ok:连接成功"},
      {"p400", "ok:连接成功"},
      {"c400", "ok:连接成功"},
      {"x400", "err:模型不可用：model not found"},
      {"s500", "err:服务器返回错误 (500): " + std::string(150, 'x')},
      {"mb500", "err:服务器返回错误 (500): " + mb},
  };
  // Model and key are trimmed before use, as the logged body {"model":"ok"} and "Bearer key-1"
  // show. The 400 cases differ by body: three count as success, and x400 reports the model as
  // unavailable.
  for (const auto& c : cases)
    EXPECT_EQ(answer(test_video_model("minimax", c.model, " key-1 ")), c.want) << c.model;

  auto seen = v.requests();
  // One request per case, so every case, refusals included, reached the server.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/v2/video_generation");
  EXPECT_EQ(seen[0]["body"], R"({"model":"ok"})");
  EXPECT_EQ(VendorStandin::header(seen[0], "authorization"), std::vector<std::string>{"Bearer key-1"});
  EXPECT_EQ(VendorStandin::header(seen[0], "content-type"), std::vector<std::string>{"application/json"});

  // With a refused port the error only has to begin with the connection-failure prefix, since the
  // rest comes from the transport.
  set_video_origin_for_tests("http://127.0.0.1:" + std::to_string(refused_port()));
  auto refused = test_video_model("minimax", "ok", "k");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("连接失败: ")) << refused.error();
  set_video_origin_for_tests("");
  // Once the override is cleared, video_endpoint_for gives the fixed origin whatever the model
  // name.
  EXPECT_EQ(video_endpoint_for("anything"), "https://api.minimaxi.com");
}

TEST(VideoModelTest, KeyFromArgumentOrStoreAndNothingStored) {
  VendorStandin v;
  TempHome home;
  set_video_origin_for_tests(v.origin());
  // A blank provider or a blank key is refused before any request, as the zero count below
  // confirms.
  EXPECT_EQ(answer(test_video_model(" ", "ok", "k")), "err:provider 和 model 不能为空");
  EXPECT_EQ(answer(test_video_model("p", "ok", "  ")), "err:缺少 API Key，请先填写");
  EXPECT_EQ(v.requests().size(), 0u);

  // The stored key is used when the argument is std::nullopt, after " p" and "ok " are trimmed to
  // match the stored entry; an explicit key wins over it.
  ASSERT_TRUE(set_video_config({json{{"provider", "p"}, {"model", "ok"}, {"apiKey", "stored-1"}}}));
  auto before = read_text(home / ".ulmaro/video.json");
  EXPECT_EQ(answer(test_video_model(" p", "ok ", std::nullopt)), "ok:连接成功");
  EXPECT_EQ(answer(test_video_model("p", "ok", "explicit-2")), "ok:连接成功");
  auto seen = v.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(VendorStandin::header(seen[0], "authorization"), std::vector<std::string>{"Bearer stored-1"});
  EXPECT_EQ(VendorStandin::header(seen[1], "authorization"), std::vector<std::string>{"Bearer explicit-2"});
  // Testing writes nothing to the video configuration: the file's text equals what was read before
  // both calls.
  EXPECT_EQ(read_text(home / ".ulmaro/video.json"), before);
  set_video_origin_for_tests("");
}

TEST(VideoModelTest, HeadlessDriverReachesTheStandInThroughItsOverride) {
  VendorStandin v;
  TempDir home;
  // The driver runs as a child process with its own HOME and takes the video origin from
  // ULMARO_CMD_VIDEO_ORIGIN, because set_video_origin_for_tests reaches only this process.
  std::vector<std::string> env = {"HOME=" + home.path.string(), "NO_PROXY=*",
                                  "ULMARO_CMD_VIDEO_ORIGIN=" + v.origin()};
  // Each driver call prints one JSON line, {"ok":false,"error":...} or {"ok":true,"value":...};
  // the x400 call must reach the server exactly once.
  auto r =
      run({ULMARO_CMD, "test_video_model", R"({"provider":"minimax","model":"x400","apiKey":"k"})"}, {}, env);
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"模型不可用：model not found\"}\n") << r.err;
  ASSERT_EQ(v.requests().size(), 1u);

  r = run({ULMARO_CMD, "test_ai_connection",
           R"({"provider":"x","apiKey":"k1","baseUrl":")" + v.origin() + R"(/ok/v1"})"},
          {}, env);
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":\"连接成功\"}\n") << r.err;
}
