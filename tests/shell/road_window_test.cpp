// The road of a channel mention in the real application: the page hands the message to the bot's agent
// in the stand-in gateway and the agent's answer reaches the community service as the bot's message; the
// window shows the bot working meanwhile; a second mention's run fails, and its failure reaches the service
// as the bot's message. The screenshots stay beside the test (road_window.png, road_failing.png,
// road_failed.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shell/screen.hpp"
#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(RoadWindow, MentionedLocalBotAnswersThroughTheGatewayWhileTheWindowShowsItWorking) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_window(
      w, "road_window.sh", {ULMARO_BIN, ULMARO_CMD, ULMARO_XSHOT, ULMARO_SOURCE_DIR, kRunDir}, 400));
  auto& r = w.r;
  auto& v = w.v;
  ASSERT_FALSE(v["standin"].empty()) << r.out << r.err;
  ASSERT_EQ(v["signed_in"], "yes") << r.out;
  ASSERT_EQ(v["gateway"], "yes") << r.out;
  ASSERT_EQ(v["chat_send"], "yes") << r.out;

  // The bot's answer, joined from the agent's two text parts, as the service received it.
  const std::string& sync = v["sync"];
  EXPECT_NE(sync.find(R"("sender_id":"210000001","sender_type":"bot","sender_name":"小助手")"),
            std::string::npos)
      << sync;
  EXPECT_NE(sync.find(R"("content":"今天晴，25 度。")"), std::string::npos) << sync;
  EXPECT_EQ(sync.find(R"("mentions")"), std::string::npos) << sync;
  EXPECT_NE(v["unmatched"].find(R"("entries":[])"), std::string::npos) << v["unmatched"];

  // The answer was held until the picture was taken, so the picture shows the bot working.
  EXPECT_EQ(v["delta"], "yes") << r.out;
  EXPECT_NE(v["answered_before_release"].find(R"("entries":[])"), std::string::npos) << r.out;

  ASSERT_FALSE(v["screenshot"].empty()) << r.out;
  Picture shot(v["screenshot"]);
  ASSERT_NE(shot.pixbuf, nullptr) << v["screenshot"];
  ASSERT_EQ(shot.width(), 1120);
  ASSERT_EQ(shot.height(), 600);
  std::set<guint32> shades;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const guchar* p = shot.at(x, y);
      shades.insert(guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2]);
    }
  EXPECT_GT(shades.size(), 12u) << "blank window in " << v["screenshot"];
  std::error_code ignored;
  std::filesystem::copy_file(v["screenshot"], "road_window.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);

  // A failed run: the gateway's failure text is the bot's message, and the bot's work ends with it.
  ASSERT_EQ(v["failing_send"], "yes") << r.out;
  const std::string& failed = v["failed_sync"];
  EXPECT_NE(failed.find(R"("sender_id":"210000001","sender_type":"bot","sender_name":"小助手")"),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find(R"("content":"⚠️ Agent couldn't generate a response. Please try again.")"),
            std::string::npos)
      << failed;
  // The failure was held until the first picture was taken, so it shows the bot working.
  EXPECT_NE(v["failed_before_release"].find(R"("entries":[])"), std::string::npos) << r.out;
  for (const char* key : {"failing_screenshot", "failed_screenshot"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(v[key].empty()) << r.out;
    if (v[key].empty()) continue;
    Picture picture(v[key]);
    EXPECT_NE(picture.pixbuf, nullptr) << v[key];
    if (!picture.pixbuf) continue;
    EXPECT_EQ(picture.width(), 1120);
    EXPECT_EQ(picture.height(), 600);
    std::filesystem::copy_file(v[key], std::filesystem::path(v[key]).filename(),
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}
