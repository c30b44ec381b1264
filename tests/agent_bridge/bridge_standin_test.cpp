// The browser-extension package through the headless driver against the stand-in gateway, inside a
// private pid + network + mount namespace: the bridges it starts die with the namespace.
#include "support/driver_body.hpp"

TEST(ChromeBridgeWithStandin, InstallRegistrationBridgeAndStartUpRepair) {
  ulmaro::testing::run_driver_body("agent_bridge/ns/bridge.sh");
}
