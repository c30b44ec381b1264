// Local agents through the headless driver against the stand-in gateway, inside a private pid +
// network + mount namespace.
#include "support/driver_body.hpp"

TEST(AgentsWithStandin, RegistrationFilesSkillsAndDeletion) {
  ulmaro::testing::run_driver_body("agent_bridge/ns/agents.sh");
}

TEST(AgentsWithStandin, RegistrationOutlivesAGatewayRestart) {
  ulmaro::testing::run_driver_body("agent_bridge/ns/registration_restart.sh");
}
