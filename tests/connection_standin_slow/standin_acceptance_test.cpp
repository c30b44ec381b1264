// The headless driver against the stand-in gateway, started by the real gateway start, inside a
// private pid + network + mount namespace (the port and the process sweep are the test's own).
#include "support/driver_body.hpp"

TEST(GatewayClientWithStandin, TokenConnectRequestsCloseAndRetries) {
  ulmaro::testing::run_driver_body("connection_standin_slow/ns/acceptance.sh");
}
