// The headless driver against the stand-in gateway, started by the real gateway start, inside a
// private pid + network + mount namespace (the port and the process sweep are the test's own).
#include <gtest/gtest.h>

#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(GatewayClientWithStandin, TokenConnectRequestsCloseAndRetries) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run_in_namespace(ULMARO_SOURCE_DIR "/tests/connection_standin_slow/ns/acceptance.sh",
                            {work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}
