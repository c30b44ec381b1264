// Agent listing and chat through the headless driver against the stand-in gateway, inside a
// private pid + network + mount namespace.
#include "support/driver_body.hpp"

TEST(AgentsWithStandin, ListingWaysAndChatAnswers) {
  ulmaro::testing::run_driver_body("agent_listing/ns/agents_and_chat.sh");
}
