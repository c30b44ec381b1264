// The request time-outs, each waiting out its full limit against a server that never answers.
// Labelled slow (folder name); they still run in the suite.
#include <gtest/gtest.h>

#include "app/host_utils.hpp"
#include "support/environment.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

namespace {
const ScopedEnv no_proxy("NO_PROXY", "*");
}

TEST(CorvelFetchSlow, SilentServerFailsAfterTheTotalTimeOut) {
  VendorStandin v;
  auto res = corvel_fetch({"GET", v.origin() + "/hang", {}, std::nullopt});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().starts_with("Request failed: ")) << res.error();
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}
