// The bot page in the real application: signed in against the stand-in service, the settings dialog opens
// on "我的机器人" with the stand-in's bots drawn by device, and a bot made by hand registers its agent in
// the stand-in gateway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

bool page_colour(const guchar* p) { return p[0] == 0x31 && p[1] == 0x33 && p[2] == 0x38; }
bool card_colour(const guchar* p) { return p[0] == 0x2b && p[1] == 0x2d && p[2] == 0x31; }
bool light(const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

}  // namespace

TEST(BotsWindow, BotPageListsTheBotsByDeviceAndCreatingOneRegistersItsAgent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
    GTEST_SKIP() << "no desktop keyring daemon installed";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to lay out the stored page state";
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl to ask the stand-in gateway";
  TempDir t;
  auto r = run({"/usr/bin/timeout", "540", "/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc",
                std::string(ULMARO_SOURCE_DIR) + "/tests/shell/bots_window.sh", ULMARO_BIN, ULMARO_XSHOT,
                t.path.string(), ULMARO_SOURCE_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> v;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  ASSERT_EQ(v["standin"], "yes") << r.out;
  ASSERT_EQ(v["runtime"], "yes") << r.out;
  EXPECT_EQ(v["window"], "yes") << r.out;
  ASSERT_EQ(v["signed_in"], "yes") << r.out;
  EXPECT_EQ(v["bots_loaded"], "yes") << r.out;

  ASSERT_FALSE(v["shot_bots"].empty()) << r.out;
  Picture shot(v["shot_bots"]);
  ASSERT_NE(shot.pixbuf, nullptr) << v["shot_bots"];
  EXPECT_EQ(shot.width(), 1120);
  EXPECT_EQ(shot.height(), 600);
  // The page column, two device cards side by side (this machine's first), and in the first the bots'
  // avatars (the stand-in's pictures) with their names below.
  EXPECT_GT(shot.count({280, 60, 1060, 540}, page_colour), 40000) << v["shot_bots"];
  EXPECT_GT(shot.count({310, 210, 660, 350}, card_colour), 20000) << v["shot_bots"];
  EXPECT_GT(shot.count({686, 210, 1036, 350}, card_colour), 20000) << v["shot_bots"];
  EXPECT_GT(shot.count({330, 255, 530, 315}, saturated), 2000) << v["shot_bots"];
  EXPECT_GE(shot.count({330, 310, 530, 330}, light), 20) << v["shot_bots"];

  // The page's gateway link reached the stand-in; the new bot was bound at the service and its agent
  // created in the gateway.
  EXPECT_EQ(v["gateway"], "yes") << r.out;
  EXPECT_EQ(v["bound"], "yes") << r.out;
  EXPECT_EQ(v["agent_registered"], "yes") << r.out;
}
