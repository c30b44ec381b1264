// The headless driver against the stand-in gateway, started by the real gateway start, inside a
// private pid + network + mount namespace (the port and the process sweep are the test's own).
#include "support/driver_body.hpp"

TEST(GatewayClientWithStandin, TokenConnectRequestsCloseAndRetries) {
  ulmaro::testing::run_driver_body("connection_standin_slow/ns/acceptance.sh");
}

// A refused start comes back in the same run: a key the gateway does not know, mended by hand, and a
// port held by another socket, let go.
TEST(GatewayClientWithStandin, ARefusedStartComesBackOnceMendedOrLetGo) {
  ulmaro::testing::run_driver_body("connection_standin_slow/ns/refused_comeback.sh");
}

// Saved WeCom accounts run whatever the gateway drops: a channel restart it superseded, its
// restart-loop breaker's boot and hot reload; a save waiting on it ends at the user's disconnect.
TEST(GatewayClientWithStandin, SavedWecomAccountsRunWhateverTheGatewayDrops) {
  ulmaro::testing::run_driver_body("connection_standin_slow/ns/wecom_runs.sh");
}
