// Agent listing and chat through the headless driver against the stand-in gateway, inside a
// private pid + network + mount namespace.
#include <gtest/gtest.h>

#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(AgentsWithStandin, ListingWaysAndChatAnswers) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run_in_namespace(ULMARO_SOURCE_DIR "/tests/agent_listing/ns/agents_and_chat.sh",
                            {work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}
