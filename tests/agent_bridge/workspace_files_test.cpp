// An agent's workspace files and skills: local first, the gateway as the fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_bridge/fixture.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "support/log_capture.hpp"

namespace ulmaro::testing {
namespace {

const std::string rule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

// Every regular file under the folder, for checking that a refusal wrote nothing.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

// Only the three lowercase type names map to a file name, and nothing is trimmed or case-folded,
// so "Soul", " soul", the file name itself and the empty string all get no file name.
TEST(AgentFiles, FileTypesMapExactly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"identity", "IDENTITY.md"}, {"soul", "SOUL.md"},     {"memory", "MEMORY.md"},
      {"Soul", std::nullopt},      {" soul", std::nullopt}, {"IDENTITY.md", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(agent_file_name(type), want) << type;

  Home h;
  GatewayClient client;
  // The refusal repeats the type exactly as given, so " soul" below shows two spaces after the
  // colon.
  EXPECT_EQ(write_openclaw_agent_file(client, "b1", "Soul", "x").error(), "Unknown file type: Soul");
  EXPECT_EQ(read_openclaw_agent_file(client, "b1", " soul").error(), "Unknown file type:  soul");
  // The openclaw home still does not exist, so the type is checked before any folder is created.
  EXPECT_FALSE(fs::exists(h.openclaw()));
}

// With no connection the write goes to the local workspace and creates its folder; the second
// memory write replaces the first, so "m2" is read back.
TEST(AgentFiles, WrittenLocallyIntoANewWorkspaceAndReadBack) {
  Home h;
  GatewayClient never_connected;
  // captured_log returns the log text written while the lambda runs, so the messages can be
  // checked afterwards.
  std::string log = captured_log([&] {
    EXPECT_EQ(*write_openclaw_agent_file(never_connected, "b1", "identity", "# 我\n"), "ok");
    EXPECT_EQ(*write_openclaw_agent_file(never_connected, "b1", "memory", "m1"), "ok");
    EXPECT_EQ(*write_openclaw_agent_file(never_connected, "b1", "memory", "m2"), "ok");
  });
  // The file is read straight from disk as well as through the reader, so the text lands at the
  // expected path without changes.
  EXPECT_EQ(read_text(h.workspace("b1") / "IDENTITY.md"), "# 我\n");
  EXPECT_EQ(*read_openclaw_agent_file(never_connected, "b1", "identity"), "# 我\n");
  EXPECT_EQ(*read_openclaw_agent_file(never_connected, "b1", "memory"), "m2");
  EXPECT_NE(log.find("write agent file to local: " + (h.workspace("b1") / "MEMORY.md").string()),
            std::string::npos)
      << log;
}

// Every local failure here falls back to the connected gateway, and each call still answers at
// once.
TEST(AgentFiles, WhatCannotBeDoneLocallyIsQueuedForTheGateway) {
  Connected f;
  // A plain file sits where the b2 workspace folder would go, so the folder cannot be created and
  // the write is sent to the gateway.
  write_text(f.workspace("b2"), "a plain file where the folder should be");
  // The 0xff byte is not valid UTF-8, so reading this file locally fails, as the "Failed to read
  // local agent file" line shows.
  write_text(f.workspace("b3") / "MEMORY.md", "bad \xff bytes");
  std::string log = captured_log([&] {
    EXPECT_EQ(*write_openclaw_agent_file(f.client(), "b2", "soul", "新的"), "ok");
    // b1 has no local file, so the read answers "" at once and only sends a get to the gateway.
    EXPECT_EQ(*read_openclaw_agent_file(f.client(), "b1", "memory"), "");
    EXPECT_EQ(*read_openclaw_agent_file(f.client(), "b3", "memory"), "");
  });
  // wait_for blocks until the gateway has seen that many calls of the method; the sends happen off
  // the test's thread.
  ASSERT_TRUE(f.gateway.wait_for("agents.files.get", 2));
  ASSERT_TRUE(f.gateway.wait_for("agents.files.set", 1));
  EXPECT_EQ(f.gateway.params_of("agents.files.set"),
            (std::vector<json>{{{"agentId", "b2"}, {"content", "新的"}, {"name", "SOUL.md"}}}));
  EXPECT_EQ(f.gateway.params_of("agents.files.get"),
            (std::vector<json>{{{"agentId", "b1"}, {"name", "MEMORY.md"}},
                               {{"agentId", "b3"}, {"name", "MEMORY.md"}}}));
  // Nobody waits for these answers.
  EXPECT_TRUE(f.client().pending_requests.get().empty());
  for (const char* line :
       {"Failed to create agent dir ",
        "Failed to write local agent file: ", "write_openclaw_agent_file: sent Gateway RPC for b2/soul",
        "read_openclaw_agent_file: sent Gateway RPC for b1/memory", "Failed to read local agent file: "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Links in place of two agent files and a skill file point at a key outside the workspace. Each
// write replaces the link with a regular file, and the key's text stays the same.
TEST(AgentFilesAndSkills, LinksPlantedInTheWorkspaceAreReplacedNeverWrittenThrough) {
  Home h;
  write_text(h.dir / "id_ed25519", "PRIVATE KEY");
  const fs::path ws = h.workspace("b1");
  fs::create_directories(ws / "skills/k");
  for (const char* name : {"SOUL.md", "IDENTITY.md", "skills/k/SKILL.md"})
    fs::create_symlink(h.dir / "id_ed25519", ws / name);
  GatewayClient client;
  EXPECT_EQ(*write_openclaw_agent_file(client, "b1", "soul", "soul"), "ok");
  EXPECT_EQ(*write_openclaw_agent_file(client, "b1", "identity", "me"), "ok");
  // Skill writes take no client, so they have no gateway fallback.
  EXPECT_EQ(*write_openclaw_agent_skill("b1", "k", "skill"), "ok");
  EXPECT_EQ(read_text(h.dir / "id_ed25519"), "PRIVATE KEY");
  for (const auto& [name, text] :
       {std::pair{"SOUL.md", "soul"}, {"IDENTITY.md", "me"}, {"skills/k/SKILL.md", "skill"}}) {
    EXPECT_FALSE(fs::is_symlink(ws / name)) << name;
    EXPECT_EQ(read_text(ws / name), text) << name;
  }
}

// Three links cover the folder levels: one replaces a whole workspace (a1), one its skills folder
// (b1), and one a single skill folder (c1). Each refusal names the link it met.
TEST(AgentFilesAndSkills, ALinkInPlaceOfTheAgentsFoldersIsRefusedNeverFollowed) {
  Connected f;
  const fs::path victim = f.dir / "victim";
  fs::create_directories(victim);
  write_text(victim / "MEMORY.md", "PRIVATE");
  fs::create_directories(f.openclaw() / "workspace");
  fs::create_symlink(victim, f.workspace("a1"));
  fs::create_directories(f.workspace("b1"));
  fs::create_symlink(victim, f.workspace("b1") / "skills");
  fs::create_directories(f.workspace("c1") / "skills");
  fs::create_symlink(victim, f.workspace("c1") / "skills/s1");
  // Builds the refusal text for a given link path, to compare with each error below.
  auto refused = [&](const fs::path& link) {
    return link.string() + ": a link stands in place of the folder and is not followed";
  };
  std::string log = captured_log([&] {
    EXPECT_EQ(write_openclaw_agent_file(f.client(), "a1", "soul", "soul").error(),
              "无法写入 agent 文件 SOUL.md：" + refused(f.workspace("a1")));
    EXPECT_EQ(read_openclaw_agent_file(f.client(), "a1", "memory").error(),
              "无法读取 agent 文件 MEMORY.md：" + refused(f.workspace("a1")));
    EXPECT_EQ(write_openclaw_agent_skill("a1", "s1", "x").error(),
              "创建 skill 目录失败: " + refused(f.workspace("a1")));
    EXPECT_EQ(write_openclaw_agent_skill("b1", "s1", "x").error(),
              "创建 skill 目录失败: " + refused(f.workspace("b1") / "skills"));
    EXPECT_EQ(write_openclaw_agent_skill("c1", "s1", "x").error(),
              "创建 skill 目录失败: " + refused(f.workspace("c1") / "skills/s1"));
  });
  // The victim folder still holds only its one file, so nothing was written through any of the
  // links.
  EXPECT_EQ(files_under(victim), std::vector<fs::path>{victim / "MEMORY.md"});
  EXPECT_EQ(read_text(victim / "MEMORY.md"), "PRIVATE");
  // The victim's text never reaches the log.
  EXPECT_EQ(log.find("PRIVATE"), std::string::npos) << log;
  // Nothing is handed to the gateway either: it would follow the link.
  EXPECT_TRUE(f.gateway.methods().empty());
}

// A link, a FIFO, one file over the limit and one file exactly at it. If the FIFO were opened
// without care, the open would wait forever for a writer and hang the test.
TEST(AgentFiles, AReadNeverFollowsALinkNorWaitsOnAFifoAndStopsAtItsLimit) {
  Connected f;
  write_text(f.dir / "id_ed25519", "PRIVATE KEY");
  fs::create_directories(f.workspace("linked"));
  fs::create_symlink(f.dir / "id_ed25519", f.workspace("linked") / "MEMORY.md");
  fs::create_directories(f.workspace("fifo"));
  ASSERT_EQ(::mkfifo((f.workspace("fifo") / "MEMORY.md").c_str(), 0600), 0);
  write_text(f.workspace("large") / "MEMORY.md", std::string(kMaxAgentFileBytes + 1, 'm'));
  write_text(f.workspace("full") / "MEMORY.md", std::string(kMaxAgentFileBytes, 'm'));
  std::string log = captured_log([&] {
    // Neither the link nor the FIFO is read: the gateway is asked instead, as for any unreadable file.
    EXPECT_EQ(*read_openclaw_agent_file(f.client(), "linked", "memory"), "");
    EXPECT_EQ(*read_openclaw_agent_file(f.client(), "fifo", "memory"), "");
    // A file one byte over the limit is an error and is not sent to the gateway, which params_of
    // confirms below. A file of exactly kMaxAgentFileBytes is read whole.
    EXPECT_EQ(read_openclaw_agent_file(f.client(), "large", "memory").error(),
              "无法读取 agent 文件 MEMORY.md：file larger than 4194304 bytes");
    EXPECT_EQ(read_openclaw_agent_file(f.client(), "full", "memory")->size(), kMaxAgentFileBytes);
  });
  // Only the link and the FIFO reached the gateway, in call order.
  ASSERT_TRUE(f.gateway.wait_for("agents.files.get", 2));
  EXPECT_EQ(f.gateway.params_of("agents.files.get"),
            (std::vector<json>{{{"agentId", "linked"}, {"name", "MEMORY.md"}},
                               {{"agentId", "fifo"}, {"name", "MEMORY.md"}}}));
  EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos) << log;
}

// When the local step fails and there is no connection, the error names the file and says the
// gateway was not connected.
TEST(AgentFiles, TheFallbackFailsWithoutAConnectionOrOnAClosedQueue) {
  Home h;
  write_text(h.workspace("b2"), "a plain file");
  GatewayClient never_connected;
  EXPECT_EQ(write_openclaw_agent_file(never_connected, "b2", "soul", "x").error(),
            "无法写入 agent 文件 SOUL.md：本地写入失败且 Gateway 未连接");
  EXPECT_EQ(read_openclaw_agent_file(never_connected, "b1", "memory").error(),
            "无法读取 agent 文件 MEMORY.md：本地文件不存在且 Gateway 未连接");

  // A sender whose receiver has gone, as a connection that ended leaves it behind.
  auto queue = std::make_shared<FrameQueue>();
  // The receiver is closed before the sender is installed, so every send fails and its "channel
  // closed" text is returned unchanged.
  queue->close_receiver();
  GatewayClient ended;
  ended.outgoing_sender.set(FrameSender(queue));
  EXPECT_EQ(write_openclaw_agent_file(ended, "b2", "soul", "x").error(), "channel closed");
  EXPECT_EQ(read_openclaw_agent_file(ended, "b1", "memory").error(), "channel closed");
}

// Ids that climb out of the folder, have surrounding spaces or are empty, and skill names that are
// not a single plain path part, are all refused before anything touches the disk.
TEST(AgentFilesAndSkills, IdsAndSkillNamesThatLeaveTheirFolderAreRefused) {
  Home h;
  write_text(h.dir / "keep", "k");
  GatewayClient client;
  // Folds success and failure into one string, so a success shows up in the comparison text
  // instead of aborting on .error().
  auto answer = [](const Result<std::string>& r) { return r ? "ok: " + *r : r.error(); };
  for (const char* id : {"../b1", "b1/../../x", "..", " b1", "b1 ", ""}) {
    // *id tests the first character: only the empty id gets the separate "empty" message, and the
    // others get the rule text.
    const std::string want = *id ? rule : "Agent ID 不能为空";
    EXPECT_EQ(answer(write_openclaw_agent_file(client, id, "soul", "x")), want) << id;
    EXPECT_EQ(answer(read_openclaw_agent_file(client, id, "soul")), want) << id;
    EXPECT_EQ(answer(write_openclaw_agent_skill(id, "k", "x")), want) << id;
  }
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "../../x", "/abs", std::string("x\0y", 3)}) {
    EXPECT_EQ(answer(write_openclaw_agent_skill("b1", name, "x")), "无效的 skill 名称: " + name);
  }
  // Only the pre-made file remains anywhere under the home, so no refused call created a folder.
  EXPECT_EQ(files_under(h.dir.path), std::vector<fs::path>{h.dir / "keep"});
}

// Non-ASCII names and "..." are accepted as skill names, because "..." is neither "." nor "..". A
// second write to the same skill replaces its SKILL.md.
TEST(Skills, WrittenUnderTheirOwnFolderAndReplaced) {
  Home h;
  std::string log = captured_log([&] {
    EXPECT_EQ(*write_openclaw_agent_skill("b1", "知识库-01", "第一版"), "ok");
    EXPECT_EQ(*write_openclaw_agent_skill("b1", "知识库-01", "二"), "ok");
    EXPECT_EQ(*write_openclaw_agent_skill("b1", "...", "dots"), "ok");
  });
  EXPECT_EQ(read_text(h.workspace("b1") / "skills/知识库-01/SKILL.md"), "二");
  EXPECT_EQ(read_text(h.workspace("b1") / "skills/.../SKILL.md"), "dots");
  EXPECT_NE(log.find("write_openclaw_agent_skill: b1/知识库-01 done"), std::string::npos) << log;
}

// The system error text and number are passed through: a file at "skills" makes folder creation
// fail with errno 20, and a folder at SKILL.md makes the write fail with errno 21.
TEST(Skills, FolderAndFileFailuresCarryTheSystemText) {
  Home h;
  write_text(h.workspace("b1") / "skills", "a file");
  EXPECT_EQ(write_openclaw_agent_skill("b1", "s", "x").error(),
            "创建 skill 目录失败: Not a directory (os error 20)");
  fs::create_directories(h.workspace("b2") / "skills/s/SKILL.md");
  EXPECT_EQ(write_openclaw_agent_skill("b2", "s", "x").error(),
            "写入 skill 失败: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ulmaro::testing
