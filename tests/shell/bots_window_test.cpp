// The bot page in the real application: signed in against the stand-in service, the settings dialog opens
// on "我的机器人" with the stand-in's bots drawn by device, and a bot made by hand registers its agent in
// the stand-in gateway.
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

bool page_colour(const guchar* p) { return p[0] == 0x31 && p[1] == 0x33 && p[2] == 0x38; }
bool light(const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

}  // namespace

TEST(BotsWindow, BotPageListsTheBotsByDeviceAndCreatingOneRegistersItsAgent) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl to ask the stand-in gateway";
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_signed_in_window(w, "bots_window.sh", 540, {"standin", "runtime"}));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["bots_loaded"], "yes") << r.out;

  ASSERT_FALSE(v["shot_bots"].empty()) << r.out;
  Picture shot(v["shot_bots"]);
  ASSERT_NE(shot.pixbuf, nullptr) << v["shot_bots"];
  EXPECT_EQ(shot.width(), 1120);
  EXPECT_EQ(shot.height(), 600);
  // The page column, two device cards side by side (this machine's first), and in the first the bots'
  // avatars (the stand-in's pictures) with their names below.
  EXPECT_GT(shot.count({280, 60, 1060, 540}, page_colour), 40000) << v["shot_bots"];
  EXPECT_GT(shot.count({310, 210, 660, 350}, colour(0x2b2d31)), 20000) << v["shot_bots"];
  EXPECT_GT(shot.count({686, 210, 1036, 350}, colour(0x2b2d31)), 20000) << v["shot_bots"];
  EXPECT_GT(shot.count({330, 255, 530, 315}, saturated), 2000) << v["shot_bots"];
  EXPECT_GE(shot.count({330, 310, 530, 330}, light), 20) << v["shot_bots"];

  // No tooltip (black) over the dialog's upper fields after the click that opened it.
  ASSERT_FALSE(v["shot_create"].empty()) << r.out;
  Picture dialog(v["shot_create"]);
  ASSERT_NE(dialog.pixbuf, nullptr) << v["shot_create"];
  EXPECT_LT(dialog.count({340, 170, 780, 240}, colour(0x000000)), 1000) << v["shot_create"];

  // The page's gateway link reached the stand-in; the new bot was bound at the service and its agent
  // created in the gateway.
  EXPECT_EQ(v["gateway"], "yes") << r.out;
  EXPECT_EQ(v["bound"], "yes") << r.out;
  EXPECT_EQ(v["agent_registered"], "yes") << r.out;
}
