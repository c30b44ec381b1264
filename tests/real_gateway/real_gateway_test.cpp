// The headless driver against the real gateway of the pinned runtime (scripts/runtime), each body
// in a private pid + network + mount namespace with a loopback model stand-in. A body shares one
// gateway across the roads it drives: a start costs 20-60 s, the doctor's first run 25-35 s.
#include "support/real_gateway_body.hpp"

TEST(RealGateway, FirstStartWithDoctorCustomProviderTokensLoopbackAndMigrationAgain) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/first_start.sh");
}

TEST(RealGateway, AgentsFilesSkillsChatFailedRunAbortListAndDeleteWithAPresetProvider) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/agents_chat.sh");
}
