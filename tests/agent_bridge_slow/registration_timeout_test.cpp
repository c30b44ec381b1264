// A creation the gateway never answers waits out its real 20 s time-out: the gateway's list decides.
#include <gtest/gtest.h>

#include <future>

#include "agent_bridge/fixture.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"

namespace ulmaro::testing {
namespace {

TEST(Registration, ACreationNotAnsweredInTimeIsLookedUpInTheList) {
  Connected f;
  f.gateway.answer("agents.create", std::nullopt);
  f.gateway.answer("agents.list",
                   json{{"ok", true}, {"payload", {{"agents", {{{"id", "main"}}, {{"id", "made"}}}}}}});
  // Both wait out the same time-out at once.
  auto made = std::async(std::launch::async, [&] { return f.register_agent("made", "n", "i"); });
  auto lost = std::async(std::launch::async, [&] { return f.register_agent("lost", "n", "i"); });

  auto r = made.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "made");
  EXPECT_EQ(lost.get().error(), "创建机器人失败（RPC）：RPC timeout after 20s");
  EXPECT_EQ(f.gateway.params_of("agents.create").size(), 2u) << "no creation is sent twice after a time-out";
  EXPECT_EQ(f.gateway.params_of("agents.files.set"),
            (std::vector<json>{{{"agentId", "made"}, {"content", "i"}, {"name", "IDENTITY.md"}}}));
}

}  // namespace
}  // namespace ulmaro::testing
