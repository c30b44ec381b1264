// The connection tests' own limits (10 s and 20 s) against a server that never answers.
#include <gtest/gtest.h>

#include "gateway/configuration/configuration.hpp"
#include "support/environment.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

namespace {
const ScopedEnv no_proxy_env("NO_PROXY", "*");
}

TEST(ConnectionTestSlow, ProviderHangIsATimeOut) {
  VendorStandin v;
  // The /hang path never answers, so only the client's own limit ends the call.
  auto r = test_ai_connection("custom", "k", v.origin() + "/hang/v1", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "连接超时，请检查网络或 API 地址");
}

TEST(ConnectionTestSlow, VideoHangIsATimeOut) {
  VendorStandin v;
  TempHome home;
  set_video_origin_for_tests(v.origin());
  auto r = test_video_model("minimax", "hang", "k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "连接超时，请检查网络");
}
