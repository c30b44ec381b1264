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

// A bot deleted with its agent while the application was killed: the next start, which keeps the gateway,
// switches the agent's WeCom accounts off (a hand-bound one too), and its link's check restarts the gateway
// once when it dropped its own reload of that change.
TEST(GatewayClientWithStandin, AccountsOfAnAgentDeletedWhileTheApplicationWasKilledGoOffAtTheNextStart) {
  ulmaro::testing::run_driver_body("connection_standin_slow/ns/wecom_agent_gone.sh");
}
