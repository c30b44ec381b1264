// A bot's agent deleted while the application was not there to take its folder away: finished at the next
// start, before the migration would make an agent of the folder again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(AgentDeletions, AnAgentTheGatewayDeletedAfterTheApplicationStoppedLosesItsFoldersAtTheNextStart) {
  TempHome t{{.openclaw_home_here = true}};
  const fs::path oc = t / ".openclaw", notes = t / ".ulmaro/agent_deletions.json";
  for (const char* id : {"Gone", "kept", "flying", "other"}) {
    write_text(oc / "agents" / id / "agent/models.json", "{}");
    write_text(oc / "workspace" / id / "IDENTITY.md", "i");
  }
  // "Gone" was deleted by the gateway (the roster lacks it), "kept" not yet, "flying" is under way in
  // this process; "other" was never noted.
  write_text(notes, R"({"agents":["Gone","kept"]})");
  note_agent_deletion("flying");
  EXPECT_EQ(json::parse(read_text(notes)), json::parse(R"({"agents":["Gone","kept","flying"]})"));
  write_text(oc / "openclaw.json", R"({"agents":{"list":[{"id":"main"},{"id":"kept"}]}})");
  const std::string log = captured_log([] { finish_interrupted_agent_deletions(); });
  EXPECT_FALSE(fs::exists(oc / "agents/Gone"));
  EXPECT_FALSE(fs::exists(oc / "workspace/Gone"));
  for (const char* id : {"kept", "flying", "other"}) EXPECT_TRUE(fs::exists(oc / "agents" / id)) << id;
  EXPECT_NE(log.find("finish_interrupted_agent_deletions: the gateway deleted agent Gone after the "
                     "application stopped"),
            std::string::npos)
      << log;
  EXPECT_EQ(json::parse(read_text(notes)), json::parse(R"({"agents":["kept","flying"]})"));

  // A deletion that got no answer stays noted for the next start; an answered one is forgotten.
  end_agent_deletion("flying", false);
  EXPECT_EQ(json::parse(read_text(notes)), json::parse(R"({"agents":["kept","flying"]})"));
  finish_interrupted_agent_deletions();
  EXPECT_FALSE(fs::exists(oc / "agents/flying"));
  note_agent_deletion("kept");
  end_agent_deletion("kept", true);
  EXPECT_FALSE(fs::exists(notes));
  EXPECT_TRUE(fs::exists(oc / "agents/kept"));
}

TEST(AgentDeletions, ARecordIsTrustedOnlyForAgentIdsAndFoldersDirectlyUnderTheGatewaysTwo) {
  TempHome t{{.home = "u/me"}};
  const fs::path oc = t / "u/me/.openclaw", notes = t / "u/me/.ulmaro/agent_deletions.json";
  for (const char* kept :
       {"u/me/victim", "u/victim2", "u/me/.openclaw/workspace/a/b", "u/me/.openclaw/agents/x"})
    write_text(t / kept / "file", "k");
  write_text(oc / "agents/Gone/agent/models.json", "{}");
  write_text(oc / "workspace/Gone/IDENTITY.md", "i");
  write_text(oc / "openclaw.json", R"({"agents":{"list":[{"id":"main"}]}})");
  write_text(notes, R"({"agents":["../../victim","../../../victim2","a/b","..",".","",7,"x/..","Gone"]})");
  const std::string log = captured_log([] { finish_interrupted_agent_deletions(); });
  for (const char* kept :
       {"u/me/victim", "u/victim2", "u/me/.openclaw/workspace/a/b", "u/me/.openclaw/agents/x"})
    EXPECT_EQ(read_text(t / kept / "file"), "k") << kept;
  EXPECT_FALSE(fs::exists(oc / "agents/Gone"));
  EXPECT_FALSE(fs::exists(oc / "workspace/Gone"));
  for (const char* dropped :
       {R"(dropped "../../victim")", R"(dropped "../../../victim2")", R"(dropped "a/b")", R"(dropped "..")",
        R"(dropped ".")", R"(dropped "")", "dropped 7", R"(dropped "x/..")"})
    EXPECT_NE(log.find(dropped), std::string::npos) << dropped << "\n" << log;
  // The record holds nothing any more: it is gone, the dropped ids with it.
  EXPECT_FALSE(fs::exists(notes));

  // The removal itself makes no path of what is no agent id.
  const std::string refused =
      captured_log([] { EXPECT_EQ(remove_agent_folders("../../victim", "test"), 0); });
  EXPECT_NE(refused.find("test: no folder removed for ../../victim"), std::string::npos) << refused;
  EXPECT_EQ(read_text(t / "u/me/victim/file"), "k");
}
